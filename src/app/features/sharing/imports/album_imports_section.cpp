/*
 * Turns the album import jobs of the active NAS into rows for the view and keeps those rows fresh.
 * A progress event, the poll, an action or a password submit never edits a row: each invalidates
 * the family of lists, and the watched list's change comes back through followList and
 * listSettled, which replace shown_ and arm the next poll. Actions and password submits run as
 * coroutines started in a TaskScope, and they reload after a handled failure as well as after a
 * success. A new URL drops the rows first and then watches another list.
 */
#include "features/sharing/imports/album_imports_section.h"

#include <algorithm>
#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/utils/shell/notice_queue.h"
#include "features/sharing/album_import_repository.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("album_imports_section");

// Without a default case a compiler can point out a state added later; a value outside the enum
// gives an empty text.
QString stateText(const AlbumImport& job) {
  switch (job.state) {
    case AlbumImportState::scanning:
      return QStringLiteral("Looking through the album");
    case AlbumImportState::running:
      return QStringLiteral("Saving");
    case AlbumImportState::paused:
      return QStringLiteral("Paused");
    case AlbumImportState::needsPassword:
      return QStringLiteral("The album password is needed");
    case AlbumImportState::done:
      return QStringLiteral("Saved");
    case AlbumImportState::failed:
      return albumImportFailureCopy(job.failureReason);
    case AlbumImportState::cancelled:
      return QStringLiteral("Cancelled");
  }
  return {};
}

// Decides whether the section polls. Paused jobs and jobs that need a password wait for the user,
// so they don't count.
bool isWorking(AlbumImportState state) {
  return state == AlbumImportState::scanning || state == AlbumImportState::running;
}

bool isUnfinished(AlbumImportState state) {
  return isWorking(state) || state == AlbumImportState::paused || state == AlbumImportState::needsPassword;
}

// The singular text carries its own digit and the plural one starts with a space: 1 gives "1 file
// could not be saved", 3 gives "3 files could not be saved", 0 or less gives nothing.
QString countLine(qint64 n, const char* one, const char* many) {
  if (n <= 0) return {};
  return n == 1 ? QString::fromLatin1(one) : formatCount(n) + QString::fromLatin1(many);
}

void notifyFailure(NoticeQueue* notices, const std::exception_ptr& error) {
  if (!notices) return;
  notices->clearAll();
  notices->showText(albumImportErrorCopy(error));
}

}  // namespace

QVariantMap albumImportRow(const AlbumImport& job) {
  const bool done = job.state == AlbumImportState::done;
  const bool unfinished = isUnfinished(job.state);
  QVariantMap row;
  row[QStringLiteral("id")] = job.id;
  row[QStringLiteral("albumName")] = job.albumName;
  row[QStringLiteral("into")] = QStringLiteral("Into ") + job.targetFolderName;
  row[QStringLiteral("showsBar")] = unfinished;
  // A total of 0 must not reach the division. The clamp holds the bar at full if more files are
  // done than the total says: 4 of 10 gives 0.4, 12 of 10 gives 1.0.
  row[QStringLiteral("progress")] =
      job.filesTotal > 0
          ? std::clamp(static_cast<double>(job.filesDone) / static_cast<double>(job.filesTotal), 0.0, 1.0)
          : 0.0;
  row[QStringLiteral("count")] = job.filesTotal > 0 ? formatCount(job.filesDone) + QStringLiteral(" of ") +
                                                          formatCount(job.filesTotal) + QStringLiteral(" files")
                                                    : QString();
  row[QStringLiteral("stateText")] = stateText(job);
  row[QStringLiteral("failed")] = job.state == AlbumImportState::failed;
  row[QStringLiteral("failedLine")] =
      done ? countLine(job.filesFailed, "1 file could not be saved", " files could not be saved") : QString();
  row[QStringLiteral("refusedLine")] =
      done ? countLine(job.filesRefused, "1 file was skipped because its name cannot be used.",
                       " files were skipped because their names cannot be used.")
           : QString();
  row[QStringLiteral("unverifiedLine")] =
      done && job.filesUnverified > 0
          ? formatCount(job.filesUnverified) + QStringLiteral(" saved, not checksum-verified")
          : QString();
  row[QStringLiteral("canPause")] = job.state == AlbumImportState::running;
  row[QStringLiteral("canResume")] = job.state == AlbumImportState::paused;
  row[QStringLiteral("needsPassword")] = job.state == AlbumImportState::needsPassword;
  row[QStringLiteral("canCancel")] = unfinished;
  row[QStringLiteral("canTryAgain")] = job.canTryAgain();
  row[QStringLiteral("canOpen")] = done && job.targetFolderId.has_value();
  // Refused files are taken as part of the failed ones, and a retry is offered only for the rest:
  // 3 failed and 3 refused leave 0, 4 failed and 3 refused leave 1.
  row[QStringLiteral("canRetry")] = done && job.filesFailed - job.filesRefused > 0;
  return row;
}

AlbumPasswordForm::AlbumPasswordForm(QString id, AlbumImportsSectionDeps deps, QObject* parent)
    : QObject(parent), id_(std::move(id)), deps_(std::move(deps)) {}

// busy_ is set before the coroutine starts, so a second submit is dropped until the first one has
// its answer.
void AlbumPasswordForm::submit(const QString& password) {
  if (busy_) return;
  busy_ = true;
  error_.clear();
  emit changed();
  scope_.start(run(password));
}

// Takes the password by value because the caller's reference may be gone once the coroutine
// suspends.
QCoro::Task<void> AlbumPasswordForm::run(QString password) {
  std::shared_ptr<AlbumImportRepository> repository = deps_.repository;
  const QString id = id_;
  std::exception_ptr failure;
  try {
    co_await scope_(repository->submitPassword(id, password));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    // Kept for later so that the reload and the reset of busy_ below run for both outcomes.
    failure = std::current_exception();
  }
  if (deps_.lists) deps_.lists->invalidateAll();
  busy_ = false;
  if (failure) {
    error_ = albumImportErrorCopy(failure);
    emit changed();
    co_return;
  }
  emit changed();
  // Comes last, and nothing of the form is used after it, since the receiver may close the modal
  // that owns the form.
  emit accepted();
}

AlbumImportsSection::AlbumImportsSection(AlbumImportsSectionDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  url_ = deps_.activeUrl ? deps_.activeUrl() : QString();
  watchList();
}

AlbumImportsSection::~AlbumImportsSection() {
  cancelTimer(stalePoll_);
  cancelTimer(progressTimer_);
  QObject::disconnect(listConnection_);
}

QVariantList AlbumImportsSection::rows() const {
  QVariantList out;
  if (!shown_) return out;
  for (const AlbumImport& job : *shown_) out.append(albumImportRow(job));
  return out;
}

// Disconnects before the watch changes, so the old list can't report in between. When the family
// replaces the list behind the watch, followList connects to the new one.
void AlbumImportsSection::watchList() {
  QObject::disconnect(listConnection_);
  watch_ = deps_.lists ? deps_.lists->watch(url_) : ControllerFamily<QString, AlbumImportsList>::Watch();
  watch_.onReplaced([this] { followList(); });
  followList();
}

void AlbumImportsSection::followList() {
  QObject::disconnect(listConnection_);
  AlbumImportsList* list = watch_.get();
  if (!list) return;
  listConnection_ = connect(list, &AlbumImportsList::changed, this, &AlbumImportsSection::listSettled);
  // The list may have settled before the connection was made, so its present state is read at
  // once.
  listSettled();
}

void AlbumImportsSection::listSettled() {
  AlbumImportsList* list = watch_.get();
  if (!list || list->status() == AlbumImportsList::Status::loading) return;
  // A failed read of a new list keeps the jobs read before (a list that failed
  // after reading once keeps its own).
  if (list->status() == AlbumImportsList::Status::ready || !list->jobs().isEmpty()) shown_ = list->jobs();
  // When nothing was ever read for this URL, anyActive_ keeps its false and no poll starts.
  if (shown_)
    anyActive_ =
        std::any_of(shown_->begin(), shown_->end(), [](const AlbumImport& job) { return isWorking(job.state); });
  emit rowsChanged();
  armStalePoll();
}

// The old poll goes first, even when no new one follows, so at most one is pending and its 10 s
// count from the last settled read.
void AlbumImportsSection::armStalePoll() {
  cancelTimer(stalePoll_);
  if (!anyActive_ || !deps_.timers) return;
  stalePoll_ = deps_.timers->schedule(kStalePollMs, [this, life = scope_.life()] {
    if (!life) return;
    stalePoll_ = 0;
    // The poll isn't armed again here; the reloaded list does that through listSettled.
    invalidate();
  });
}

void AlbumImportsSection::progressEvent() {
  if (progressTimer_ != 0 || !deps_.timers) return;
  const qint64 now = deps_.timers->monotonicMs();
  // With the last refresh at 5000 ms, an event at 5050 waits 1000 - 50 = 950 ms and reloads at
  // 6000. The first event has no earlier refresh and reloads at once. Events that come while the
  // timer is pending are covered by its reload.
  const qint64 wait = lastRefreshMs_ ? kProgressGapMs - (now - *lastRefreshMs_) : 0;
  if (wait <= 0) {
    lastRefreshMs_ = now;
    invalidate();
    return;
  }
  progressTimer_ = deps_.timers->schedule(wait, [this, life = scope_.life()] {
    if (!life) return;
    progressTimer_ = 0;
    lastRefreshMs_ = deps_.timers->monotonicMs();
    invalidate();
  });
}

void AlbumImportsSection::activeUrlChanged() {
  const QString next = deps_.activeUrl ? deps_.activeUrl() : QString();
  if (next == url_) return;
  url_ = next;
  anyActive_ = false;
  cancelTimer(stalePoll_);
  // Another NAS's jobs are not this one's.
  shown_.reset();
  emit rowsChanged();
  watchList();
}

void AlbumImportsSection::invalidate() {
  if (deps_.lists) deps_.lists->invalidateAll();
}

// Zeroes the caller's id, so 0 means no timer and a repeated cancel does nothing.
void AlbumImportsSection::cancelTimer(TimerSource::TimerId& id) {
  if (id != 0 && deps_.timers) deps_.timers->cancel(id);
  id = 0;
}

void AlbumImportsSection::pause(const QString& id) { scope_.start(runAction(id, Action::pause)); }
void AlbumImportsSection::resume(const QString& id) { scope_.start(runAction(id, Action::resume)); }
void AlbumImportsSection::cancel(const QString& id) { scope_.start(runAction(id, Action::cancel)); }
void AlbumImportsSection::retryFailed(const QString& id) { scope_.start(runAction(id, Action::retry)); }

void AlbumImportsSection::openFolder(const QString& id) {
  if (!shown_ || !deps_.openFolder) return;
  for (const AlbumImport& job : *shown_) {
    if (job.id == id && job.targetFolderId) {
      deps_.openFolder(*job.targetFolderId);
      // Leaves the loop right after the callback, so shown_ isn't walked further if the callback
      // changed it.
      return;
    }
  }
}

AlbumPasswordForm* AlbumImportsSection::passwordForm(const QString& id, QObject* owner) {
  return new AlbumPasswordForm(id, deps_, owner);
}

QCoro::Task<void> AlbumImportsSection::runAction(QString id, Action action) {
  std::shared_ptr<AlbumImportRepository> repository = deps_.repository;
  std::exception_ptr failure;
  try {
    switch (action) {
      case Action::pause:
        co_await scope_(repository->pause(id));
        break;
      case Action::resume:
        co_await scope_(repository->resume(id));
        break;
      case Action::cancel:
        co_await scope_(repository->cancel(id));
        break;
      case Action::retry:
        co_await scope_(repository->retryFailed(id));
        break;
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = std::current_exception();
  }
  if (failure) notifyFailure(deps_.notices, failure);
  // Also runs after a refusal, which can mean that the row shown was out of date.
  invalidate();
}

}  // namespace lk
