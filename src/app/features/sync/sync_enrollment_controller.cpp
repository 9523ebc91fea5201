/*
 * Keeps the published enrolment state in step with the NAS's answers. load() and toggle() wait for
 * the repository, then pass a whole new state to setState(), which signals just on a real change.
 * run_ numbers the loads so that an outdated one cannot publish, and toggles that finish while a
 * load waits are kept in sinceLoad_ and replayed over its result.
 */
#include "features/sync/sync_enrollment_controller.h"

#include <algorithm>
#include <utility>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "features/sync/sync_repository.h"

namespace lk {

QStringList SyncEnrollmentState::enrolledFileIds() const {
  QStringList ids = folders.keys();
  std::sort(ids.begin(), ids.end());
  return ids;
}

SyncEnrollmentController::SyncEnrollmentController(std::shared_ptr<SyncRepository> repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)) {}

SyncEnrollmentController::~SyncEnrollmentController() = default;

void SyncEnrollmentController::setState(SyncEnrollmentState next) {
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

QCoro::Task<void> SyncEnrollmentController::load() {
  const int run = ++run_;
  // A toggle that completed before this point was answered before the request below goes out, so
  // just later ones need replaying.
  sinceLoad_.clear();
  SyncEnrollmentState loading = state_;
  loading.isLoading = true;
  setState(std::move(loading));
  SyncEnrollmentState next;
  try {
    const QList<SyncFolder> folders = co_await scope_(repository_->folders());
    for (const SyncFolder& folder : folders)
      if (folder.enabled) next.folders.insert(folder.fileId, folder);
  } catch (const ApiException& failure) {
    next.errorCode = failure.code();
    next.errorMessage = failure.message();
  } catch (const JsonFormatError&) {
    next.errorCode = QString::fromLatin1(api_codes::kUnknownError);
    next.errorMessage = QString::fromLatin1(api_codes::kUnknownErrorMessage);
  }
  // A newer load() has raised run_, so this result is dropped, errors included. sinceLoad_ stays
  // untouched because it now belongs to the newer run.
  if (run != run_) co_return;
  // The NAS may have answered before or after a toggle that completed meanwhile: that
  // toggle's answer is the newer word.
  if (next.errorCode.isEmpty()) {
    for (const Done& done : std::as_const(sinceLoad_)) {
      if (done.folder)
        next.folders.insert(done.fileId, *done.folder);
      else
        next.folders.remove(done.fileId);
    }
  }
  sinceLoad_.clear();
  setState(std::move(next));
}

QCoro::Task<void> SyncEnrollmentController::toggle(FileEntry folder) {
  const bool usable = !state_.isLoading && state_.errorCode.isEmpty();
  const auto known = state_.folders.constFind(folder.id);
  // While loading, the folder is enrolled even if state_ still shows it from the previous load.
  if (!usable || known == state_.folders.constEnd()) {
    const SyncFolder enrolled = co_await scope_(repository_->enroll(folder.id));
    apply(Done{folder.id, enrolled});
    co_return;
  }
  // Copied before the wait: another toggle or load may replace state_ meanwhile, and known would
  // then point into a map that is gone.
  const QString syncFolderId = known->id;
  co_await scope_(repository_->unenroll(syncFolderId));
  apply(Done{folder.id, std::nullopt});
}

void SyncEnrollmentController::apply(const Done& done) {
  if (state_.isLoading) sinceLoad_.append(done);
  SyncEnrollmentState next = state_;
  // A failed load counts as an empty map; the toggle's answer makes it a map again, or
  // the same folder toggled next would be enrolled once more instead of unenrolled.
  if (!next.isLoading) {
    next.errorCode.clear();
    next.errorMessage.clear();
  }
  if (done.folder)
    next.folders.insert(done.fileId, *done.folder);
  else
    next.folders.remove(done.fileId);
  setState(std::move(next));
}

}  // namespace lk
