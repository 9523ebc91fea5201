#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace lk {

class LogEntry;
class SecureStorage;
class TimerSource;
class UserNamespace;
class UsersRegistry;

// Remembers which cloud user owns the local state of this computer and, when a
// different user signs in, wipes every per-user store before that user's state is
// written. It also binds the per-user folders to the signed-in user and runs the
// namespace bootstrap, holding per-user paths back (the namespace gate) until the
// bootstrap ends. Never fails: every storage call and wipe step is limited to 2 s
// and its failure is ignored.
class LocalIdentityGuard {
public:
  static constexpr const char* kOwnerKey = "local_identity_owner";
  static constexpr qint64 kStepLimitMs = 2000;
  static constexpr const char* kLogComponent = "identity";

  // One wipe step: clears one store, reading it only when it runs.
  using Step = std::function<QCoro::Task<void>()>;

  struct Deps {
    std::shared_ptr<SecureStorage> storage;
    TimerSource* timers = nullptr;           // must outlive the guard and its work
    UserNamespace* userNamespace = nullptr;  // must outlive the guard and its work
    // Run one after another, in this order, when the owner changes.
    std::vector<Step> wipeSteps;
    // The namespace bootstrap; an empty function is a step with nothing to do.
    // Moves legacy single-user offline data into the namespace it belongs to.
    std::function<QCoro::Task<void>(QString uid, std::optional<QString> previousOwner)> migrateOfflineNamespace;
    UsersRegistry* registry = nullptr;  // may be null; must outlive the guard's work
    // Withdraws the background-save mandate this user left at an earlier logout.
    std::function<QCoro::Task<void>(QString uid)> cancelMandateForOwner;
    // Where log lines go; empty: the app-wide log call.
    std::function<void(const LogEntry&)> log;
  };

  explicit LocalIdentityGuard(Deps deps);

  // Called once the signed-in cloud user is known (none, or an empty id: nothing
  // happens at all). Completes when the owner check, any wipe and the owner record
  // are done; the namespace bootstrap may still be running then.
  QCoro::Task<void> ensure(std::optional<QString> uid);

private:
  std::shared_ptr<const Deps> deps_;
};

// What the guard wipes, one function per store; an empty function stands for a store
// this build does not have yet (its step completes at once).
struct LocalIdentityWipeTargets {
  LocalIdentityGuard::Step clearCachedAccountCard;   // cached_account_card(+_owner)
  LocalIdentityGuard::Step clearConnectionCache;     // cached_connection_profile
  LocalIdentityGuard::Step clearActiveTokens;        // the active NAS's token store
  LocalIdentityGuard::Step clearAllNasTokens;        // every stored NAS pair
  LocalIdentityGuard::Step clearPendingRevocations;  // pending_revocations
  LocalIdentityGuard::Step clearTombstoneNotices;    // tombstone_notified_*
  LocalIdentityGuard::Step clearSyncPairs;           // folder-sync pairs and baselines
  LocalIdentityGuard::Step clearBackupLedger;        // backup checksum ledger
  LocalIdentityGuard::Step clearBackupReviews;       // phone_backup_review_*
  LocalIdentityGuard::Step clearLocalBackupSet;      // phone_backup_local_ids
  // Last: every data-plane session, then the active connection.
  std::function<void()> purgeAllSessions;
  std::function<QCoro::Task<void>()> configureWithoutProfile;
};

// The guard's eleven wipe steps in their fixed order; the last purges the data
// plane and then waits for the connection manager to be configured with no profile.
std::vector<LocalIdentityGuard::Step> localIdentityWipeSteps(LocalIdentityWipeTargets targets);

}  // namespace lk
