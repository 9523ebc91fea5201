/*
 * Handles an account's offline copies at sign-out: it lists the rows whose edits the NAS lacks,
 * writes a mandate for sending them later, or deletes the account's folder. The pending list goes
 * through pendingSyncSummaryOf for its count, bytes and latest edit, and the mandate stores part
 * of that summary. Deletion has two phases: the rows, the files on disk and their bytes are
 * checked first, and removal starts once every check has passed. Reclaiming saved copies is a
 * separate, milder path that leaves the deciding to reclaimCleanEntries. Awaited store, token and
 * cache work goes through the one scope_.
 */
#include "features/offline/logout_data_service.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_request.h"
#include "core/identity/delete_guard.h"
#include "core/identity/user_namespace.h"
#include "core/identity/users_registry.h"
#include "core/nas_plane/nas_auth_reply.h"
#include "core/utils/timer_source.h"
#include "features/offline/offline_mandate.h"
#include "features/offline/offline_namespaces.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_store.h"

namespace lk {

namespace fs = std::filesystem;

namespace {

fs::path pathOf(const QString& path) { return offlineFsPath(path); }
QString textOf(const fs::path& path) { return offlineFsText(path); }

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// Takes root by value so that the coroutine frame owns the text, however late the task is awaited.
QCoro::Task<QString> fixedRoot(QString root) { co_return root; }

// The states that put a row on the pending list. deleteNamespaceAfterLogout does not use this
// test: it refuses on every state other than clean.
bool unsaved(OfflineLocalState state) {
  return state == OfflineLocalState::edited || state == OfflineLocalState::uploading ||
         state == OfflineLocalState::conflicted;
}

// Every regular file under folder, links not followed.
QStringList regularFilesUnder(const QString& folder) {
  QStringList out;
  // The throwing iterator below would fail on a folder that does not exist, so that case gives an
  // empty list here.
  if (!isFolderNoFollow(folder)) return out;
  // symlink_status judges the entry itself, so a link to a regular file is left out of the list.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(pathOf(folder)))
    if (fs::is_regular_file(entry.symlink_status())) out.append(textOf(entry.path()));
  return out;
}

// By the dirty check: edited, or a check that failed.
bool bytesChanged(const OfflineEntry& row, const DirtyCheckDeps& dirty) {
  try {
    // No result from the check counts as unchanged, as does a result in a state other than edited.
    const std::optional<DirtyCheck> check = checkDirty(row, dirty);
    return check && check->entry.localState == OfflineLocalState::edited;
  } catch (...) {
    // Programming errors go on to the caller. Other failures count as a change, so a file that
    // cannot be checked blocks the deletion.
    rethrowIfProgrammingError(QString::fromLatin1(kLogoutLogComponent));
    return true;
  }
}

// A row's file given as a link, or one that resolves outside the folder, is never
// reached through the row: the guard would refuse it half-way through the deletion.
bool liesOutside(const QString& path, const QString& folderCanonical) {
  // With an error_code the status call does not throw. If it fails, the path is not taken for a
  // link and the canonical path decides.
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(pathOf(path), error))) return true;
  const std::optional<QString> canonical = canonicalPathOrNull(path);
  // The added slash keeps a sibling from passing as a child: "/r/ab/x" starts with "/r/a" but not
  // with "/r/a/".
  return canonical && !canonical->startsWith(folderCanonical + QLatin1Char('/'));
}

// Empty folders deepest first, never inside open-cache (which is emptied on its own).
void removeEmptyFoldersBelow(const QString& folder) {
  QStringList folders;
  const fs::path openCache = pathOf(folder + QStringLiteral("/open-cache"));
  fs::recursive_directory_iterator it(pathOf(folder));
  for (; it != fs::recursive_directory_iterator(); ++it) {
    // The folders are collected before any is removed, so the iterator does not walk a tree that
    // is changing under it.
    if (!fs::is_directory(it->symlink_status())) continue;
    folders.append(textOf(it->path()));
    // open-cache itself is already on the list and goes if it is empty; only its contents are
    // skipped.
    if (it->path() == openCache) it.disable_recursion_pending();
  }
  // The number of slashes serves as depth: "/r/a/b" has three and comes before "/r/a" with two. A
  // parent is then looked at after its children have gone and can count as empty itself.
  std::sort(folders.begin(), folders.end(),
            [](const QString& a, const QString& b) { return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')); });
  // Emptiness is read when a folder's turn comes, and hidden or system entries count as content.
  for (const QString& each : folders)
    if (QDir(each).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
      removeEmptyDirInsideRoot(each, folder);
}

}  // namespace

QCoro::Task<PendingSyncList> listPendingSync(OfflineStore& store) {
  const QList<OfflineEntry> rows = co_await store.entries();
  PendingSyncList list;
  for (const OfflineEntry& row : rows) {
    if (!unsaved(row.localState)) continue;
    PendingSyncItem item;
    item.fileId = row.fileId;
    item.name = row.name;
    item.size = row.sizeBytes;
    item.lastEdit = row.updatedAt.toDateTime();
    if (row.localPath) {
      if (const std::optional<LocalFileFacts> facts = localFileFacts(*row.localPath))
        item.lastEdit = QDateTime::fromMSecsSinceEpoch(facts->mtimeMs, Qt::UTC);
    }
    list.append(item);
  }
  // Stable, so rows with the same edit time keep the order the store gave them.
  std::stable_sort(list.begin(), list.end(),
                   [](const PendingSyncItem& a, const PendingSyncItem& b) { return a.lastEdit > b.lastEdit; });
  co_return list;
}

// Does not rely on the list being sorted, since it looks for the latest time itself. Sizes of 1, 3
// and 1 give a count of 3 and 5 bytes; an empty list gives zeros and leaves latestEditedAt unset.
PendingSyncSummary pendingSyncSummaryOf(const PendingSyncList& list) {
  PendingSyncSummary summary;
  summary.count = static_cast<int>(list.size());
  std::optional<QDateTime> latest;
  for (const PendingSyncItem& item : list) {
    summary.totalBytes += item.size;
    if (!latest || item.lastEdit > *latest) latest = item.lastEdit;
  }
  if (latest) summary.latestEditedAt = CardTime(*latest);
  return summary;
}

LogoutDataService::LogoutDataService(Deps deps) : deps_(std::move(deps)) {}

void LogoutDataService::log(const QString& level, const QString& message) const {
  const QString component = QString::fromLatin1(kLogoutLogComponent);
  if (deps_.log)
    deps_.log(component, level, message);
  else
    bugReportLog(component, level, message);
}

QCoro::Task<PendingSyncList> LogoutDataService::pending() {
  PendingSyncList list = co_await scope_(listPendingSync(*deps_.store));
  co_return list;
}

// The parameters are values because the coroutine suspends and needs its own copies. False means
// that there was no profile, which is not logged, or no detached session, which is; failures in
// saving the tokens or writing the record are thrown instead.
QCoro::Task<bool> LogoutDataService::createBackgroundSyncMandate(bool deleteAfterSync, PendingSyncList list,
                                                                 QString uid) {
  const std::optional<ConnectionProfile> profile = deps_.currentProfile ? deps_.currentProfile() : std::nullopt;
  if (!profile) co_return false;
  TokenPair pair;
  bool issued = false;
  QString failure;
  try {
    // A missing callback takes the same way out as a refused session: one logged error and false.
    if (!deps_.issueDetachedSession) throw std::runtime_error("No detached session in this build");
    QCoro::Task<TokenPair> issuing = deps_.issueDetachedSession();
    TokenPair issuedPair = co_await scope_(std::move(issuing));
    pair = issuedPair;
    issued = true;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kLogoutLogComponent));
    failure = failureMessage(std::current_exception());
  }
  if (!issued) {
    log(QStringLiteral("error"), QStringLiteral("could not create a background-sync mandate: ") + failure);
    co_return false;
  }
  const QString slug = UserNamespace::slugFor(uid);
  // The tokens are kept per slug and NAS device, the same pair that the record carries in its
  // fields.
  MandateTokenStore tokens(deps_.storage, slug, profile->deviceId);
  QCoro::Task<void> saving = tokens.save(pair.accessToken, pair.refreshToken);
  co_await scope_(std::move(saving));

  const PendingSyncSummary summary = pendingSyncSummaryOf(list);
  MandateFields fields;
  fields.slug = slug;
  fields.nasDeviceId = profile->deviceId;
  fields.profileJson = mandateProfileJson(*profile);
  fields.createdAt = CardTime::local(deps_.timers->now());
  fields.deleteAfterSync = deleteAfterSync;
  fields.pendingAtCreation = list.size();
  fields.latestEditedAt = summary.latestEditedAt;
  // C++ does not allow co_await inside a catch handler, so the error is held here until the token
  // key has been cleared, then thrown again.
  std::exception_ptr writeFailure;
  try {
    deps_.mandates->write(makeOfflineSyncMandate(fields));
  } catch (...) {
    writeFailure = std::current_exception();
  }
  if (writeFailure) {
    // Without its record nothing would ever clear this sign-in key.
    co_await scope_(tokens.clear());
    std::rethrow_exception(writeFailure);
  }
  log(QStringLiteral("info"),
      QStringLiteral("background-sync mandate created for %1 (deleteAfterSync: %2, pending: %3)")
          .arg(slug, deleteAfterSync ? QStringLiteral("true") : QStringLiteral("false"))
          .arg(list.size()));
  co_return true;
}

QCoro::Task<void> LogoutDataService::deleteNamespaceAfterLogout(QString slug) {
  const QString refuses = QStringLiteral("deleteNamespaceAfterLogout refuses: ");
  // The slug becomes part of a path below, so it has to pass as a single segment before a folder
  // is derived from it.
  if (!isPathSegment(slug)) throw NamespaceDeleteRefused(refuses + quoted(slug) + QStringLiteral(" is no namespace"));
  const std::optional<QString>& owner = deps_.names->currentUid();
  // An absent or empty uid means that nobody is signed in, and this check then has nothing to
  // compare.
  if (owner && !owner->isEmpty() && UserNamespace::slugFor(*owner) == slug)
    throw NamespaceDeleteRefused(refuses + quoted(slug) + QStringLiteral(" is the signed-in user"));

  const QString folder = deps_.names->dirForSlug(slug);
  // A separate store on this slug's folder, because deps_.store belongs to the signed-in user. The
  // lambda holds its own copy of the folder text.
  FileOfflineStore store([folder] { return fixedRoot(folder); }, *deps_.timers);
  const QList<OfflineEntry> rows = co_await scope_(store.entries());
  for (const OfflineEntry& row : rows)
    if (row.localState != OfflineLocalState::clean)
      throw NamespaceDeleteRefused(refuses + QStringLiteral("namespace ") + quoted(slug) +
                                   QStringLiteral(" has entries not yet saved to the NAS"));

  const std::optional<QString> folderCanonical = canonicalPathOrNull(folder);
  QSet<QString> accounted;
  for (const OfflineEntry& row : rows) {
    // A row without a path, or whose file is gone, has no bytes to lose and does not block the
    // deletion.
    if (!row.localPath || !existsNoFollow(*row.localPath)) continue;
    if (!folderCanonical || liesOutside(*row.localPath, *folderCanonical))
      throw NamespaceDeleteRefused(refuses + quoted(slug) + QStringLiteral(" has a row whose file lies outside it (") +
                                   *row.localPath + QStringLiteral(")"));
    // Canonical paths are compared, so that a row and the folder scan agree on a file even when
    // they spell its path differently.
    if (const std::optional<QString> canonical = canonicalPathOrNull(*row.localPath)) accounted.insert(*canonical);
  }
  const QString offline = folder + QStringLiteral("/offline");
  // Looks from the disk's side: a file such as offline/nas/c.txt.part that no row names may be the
  // only copy, so it stops the deletion.
  for (const QString& path : regularFilesUnder(offline)) {
    const std::optional<QString> canonical = canonicalPathOrNull(path);
    if (!canonical || !accounted.contains(*canonical))
      throw NamespaceDeleteRefused(refuses + quoted(slug) +
                                   QStringLiteral(" holds cached bytes that no index row accounts for (") + path +
                                   QStringLiteral(") -- they cannot be shown to be on the NAS"));
  }
  // The index may say clean while the file was changed behind its back, so the bytes have the last
  // word.
  for (const OfflineEntry& row : rows)
    if (bytesChanged(row, deps_.dirty))
      throw NamespaceDeleteRefused(refuses + quoted(slug) +
                                   QStringLiteral(" has a row marked saved whose bytes changed on disk (") + row.name +
                                   QStringLiteral(") -- an edit that never reached the NAS"));

  // Checked: from here on everything goes.
  co_await scope_(clearOpenCache(slug));
  // Existence is tested again here because two rows may name one file, which the first of them has
  // then removed.
  for (const OfflineEntry& row : rows)
    if (row.localPath && existsNoFollow(*row.localPath)) deleteInsideLarkspenRoot(*row.localPath, folder);
  for (const QString& path : regularFilesUnder(offline)) deleteInsideLarkspenRoot(path, folder);
  deleteInsideLarkspenRoot(offlineIndexPath(folder), folder);
  deleteInsideLarkspenRoot(folder + QLatin1Char('/') + QLatin1String(kMandateFileName), folder);
  if (isFolderNoFollow(folder)) {
    removeEmptyFoldersBelow(folder);
    // The folder goes only when nothing is left in it. The root directory is the guard's boundary
    // this time, because the folder itself is the target.
    if (QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
      removeEmptyDirInsideRoot(folder, deps_.names->rootDir());
  }
  // Runs even when leftover files kept the folder in place.
  if (deps_.registry) deps_.registry->forgetSlug(slug);
  log(QStringLiteral("info"),
      QStringLiteral("deleted namespace ") + quoted(slug) + QStringLiteral(" after logout (Delete choice)"));
}

// Nothing is awaited here; the co_return is what makes this function a coroutine.
QCoro::Task<void> LogoutDataService::deleteSyncedEntriesOnly(QString slug) {
  ReclaimDeps reclaim;
  reclaim.names = deps_.names;
  reclaim.registry = deps_.registry;
  reclaim.dirty = deps_.dirty;
  reclaimCleanEntries(deps_.names->dirForSlug(slug), reclaim);
  log(QStringLiteral("info"),
      QStringLiteral("reclaimed already-synced entries for ") + quoted(slug) + QStringLiteral(" (Skip choice)"));
  co_return;
}

// Zero means that no file stayed or that no callback was given. The namespace deletion ignores the
// number: files that stay keep open-cache, and with it the folder, from being empty.
QCoro::Task<int> LogoutDataService::clearOpenCache(QString slug) {
  if (!deps_.clearOpenCacheIn) co_return 0;
  QCoro::Task<int> clearing = deps_.clearOpenCacheIn(deps_.names->dirForSlug(slug));
  const int left = co_await scope_(std::move(clearing));
  co_return left;
}

}  // namespace lk
