/*
 * Finds the entry behind a viewer's file id and keeps it current. The watcher runs
 * resolveViewerEntry once when made and again on each scopeChanged, and reports both start and end
 * through changed().
 */
#include "features/viewer/viewer_entry.h"

#include "features/viewer/viewer_error.h"
#include "core/bugreport/programming_error.h"

namespace lk {

QCoro::Task<FileEntry> resolveViewerEntry(std::optional<ViewerScope> scope, QString fileId, FileEntryFetch fetch,
                                          const LocalOpenRegistry* registry) {
  if (scope) {
    for (const FileEntry& file : scope->files) {
      if (file.id == fileId) co_return file;
    }
  }
  // Only ids without the local prefix may reach the NAS. The loop above has already returned for
  // files in the scope, so scopedNasId gives none here.
  if (!fileId.startsWith(kLocalIdPrefix)) {
    const std::optional<QString> nasId = scopedNasId(scope, fileId);
    FileEntry fetched = co_await fetch(fileId, nasId);
    co_return fetched;
  }
  // Both must know the file: the scope by its full id, the registry by the token after the prefix.
  if (scope && registry && scope->localSources.contains(fileId)) {
    const std::optional<LocalOpenSession> session = registry->session(fileId.mid(kLocalIdPrefix.size()));
    if (session) co_return session->entry;
  }
  throw ViewerStateError(kFileNoLongerOpen);
}

ViewerEntryWatcher::ViewerEntryWatcher(QString fileId, ViewerScopeController& scope, FileEntryFetch fetch,
                                       const LocalOpenRegistry* registry, QObject* parent)
    : QObject(parent),
      fileId_(std::move(fileId)),
      scopeController_(scope),
      fetch_(std::move(fetch)),
      registry_(registry) {
  connect(&scopeController_, &ViewerScopeController::scopeChanged, this, &ViewerEntryWatcher::reload);
  reload();
}

void ViewerEntryWatcher::reload() {
  loading_ = true;
  emit changed();
  // The number is raised before the start, which makes every resolution still running outdated.
  scope_.start(resolveFor(++generation_));
}

QCoro::Task<void> ViewerEntryWatcher::resolveFor(int generation) {
  std::optional<FileEntry> found;
  std::exception_ptr failure;
  try {
    found = co_await scope_(resolveViewerEntry(scopeController_.scope(), fileId_, fetch_, registry_));
  } catch (const OwnerGone&) {
    // Passed on ahead of the catch-all, so it is not stored as a viewer error and no member below
    // is touched.
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("viewer"));
    failure = std::current_exception();
  }
  // If run 1 ends after run 2 has begun, 1 differs from 2 and its answer is dropped, while loading
  // stays true for run 2.
  if (generation != generation_) co_return;
  loading_ = false;
  // After a failure this is none, so an earlier entry does not stay beside the new error.
  entry_ = std::move(found);
  error_ = failure;
  emit changed();
}

}  // namespace lk
