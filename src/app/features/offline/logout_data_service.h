#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/network/connection_profile.h"
#include "core/theme/sheets/unsaved_data.h"
#include "core/utils/task_scope.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_namespace_deleter.h"

namespace lk {

class MandateStore;
class OfflineStore;
class SecureStorage;
class TimerSource;
class UserNamespace;
class UsersRegistry;
struct TokenPair;

inline constexpr const char* kLogoutLogComponent = "offline-logout";

// The unsaved rows (edited, uploading, conflicted) of a store, newest edit first; an
// edit's time is its local file's when the file answers, else the row's updatedAt.
QCoro::Task<PendingSyncList> listPendingSync(OfflineStore& store);
PendingSyncSummary pendingSyncSummaryOf(const PendingSyncList& list);

// What sign-out does with this device's offline data of an account: the pending
// list, background-save mandates on a detached session, and the strict deletion of a
// signed-out account's namespace.
class LogoutDataService final : public OfflineNamespaceDeleter {
public:
  struct Deps {
    OfflineStore* store = nullptr;           // the signed-in user's; outlives the service
    MandateStore* mandates = nullptr;        // outlives the service
    std::shared_ptr<SecureStorage> storage;  // the mandates' token keys
    const UserNamespace* names = nullptr;    // the bound owner and the folders
    UsersRegistry* registry = nullptr;       // forgets a deleted namespace
    TimerSource* timers = nullptr;           // the clock
    DirtyCheckDeps dirty;                    // the check of each saved row's bytes
    // AuthRepository::issueDetachedSession and the connection manager's profile now.
    std::function<QCoro::Task<TokenPair>()> issueDetachedSession;
    std::function<std::optional<ConnectionProfile>()> currentProfile;
    // clearOpenCacheIn of a folder: the number of files that stayed.
    std::function<QCoro::Task<int>(QString folder)> clearOpenCacheIn;
    // (component, level, message); empty: the app-wide log call.
    std::function<void(const QString&, const QString&, const QString&)> log;
  };

  explicit LogoutDataService(Deps deps);

  QCoro::Task<PendingSyncList> pending();
  // True when a mandate was written. The tokens go first; a record that cannot be
  // written takes its token key with it and the error goes on.
  QCoro::Task<bool> createBackgroundSyncMandate(bool deleteAfterSync, PendingSyncList list, QString uid);
  // Every check runs before anything is deleted; a refusal throws
  // NamespaceDeleteRefused with the reason.
  QCoro::Task<void> deleteNamespaceAfterLogout(QString slug) override;
  // Frees the namespace's saved copies only (unsaved edits stay).
  QCoro::Task<void> deleteSyncedEntriesOnly(QString slug);
  QCoro::Task<int> clearOpenCache(QString slug);

private:
  void log(const QString& level, const QString& message) const;

  Deps deps_;
  TaskScope scope_;
};

// deleteNamespaceAfterLogout's refusal.
class NamespaceDeleteRefused : public std::runtime_error {
public:
  explicit NamespaceDeleteRefused(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace lk
