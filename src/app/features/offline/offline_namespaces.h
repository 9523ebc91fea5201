#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "core/nas_plane/card_time.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_mandate.h"

namespace lk {

class OfflineStore;
class UserNamespace;
class UsersRegistry;

inline constexpr const char* kLegacyUnattributedSlug = "legacy-unattributed";

// Moves the older single-user offline folder and index into the namespace they
// belong to: the previous owner's; nobody's ("legacy-unattributed") when other
// namespaces exist; else the uid's. An unreadable target index is left as it is; a
// move that fails (a non-empty target folder) is tried again at the next binding.
// Throws on the first failure of a step.
void migrateOfflineNamespace(const UserNamespace& names, const QString& uid,
                             const std::optional<QString>& previousOwner, const MandateDebugLog& debug = {});

// Another account's namespace, as the retention screen lists it.
struct DormantNamespace {
  QString slug;
  int unsyncedCount = 0;
  qint64 totalBytes = 0;  // every regular file in the folder, links not followed
  std::optional<CardTime> lastSeenAt;
  std::optional<CardTime> lastEditedAt;

  bool operator==(const DormantNamespace&) const = default;
};

// Every folder under the per-user root but uid's own, sorted by slug. A file-system
// error or a registry "lastSeenAt" that is no valid date text throws.
QList<DormantNamespace> listDormantNamespaces(const UserNamespace& names, const UsersRegistry& registry,
                                              const QString& uid);

struct ReclaimDeps {
  const UserNamespace* names = nullptr;  // the per-user root
  UsersRegistry* registry = nullptr;     // forgets a namespace once its folder is gone
  DirtyCheckDeps dirty;                  // the dirty check of each saved row
  MandateDebugLog debug;                 // empty: the debug console
};

// Frees a namespace's saved copies (clean, cached, unchanged on disk) and files no
// row refers to; unsaved, changed and unreadable rows stay with their files, and
// nothing outside the folder is touched. With no row left, the empty folders, the
// index and at last the namespace folder itself go.
void reclaimCleanEntries(const QString& namespaceFolder, const ReclaimDeps& deps);

// The signed-in user's pins and saved copies; unsaved rows keep their files. A
// refusal of the delete guard ends it with that error.
QCoro::Task<void> clearOfflineData(OfflineStore& store, QString appSupportDir);

}  // namespace lk
