/*
 * Turns picked files into upload jobs and carries each one through running, waiting, done or
 * failed. A job lives in two places under one id: the row in jobs_ that is published for display,
 * and the record in pending_ that holds what sending and retrying need. uploadOne picks the plain
 * or the encrypted way, and the callbacks of both lead through patchJob, which publishes the whole
 * list when a row changes. removeJob ends a job by dropping both parts, after which late callbacks
 * for that id find no row and do nothing.
 */
#include "features/files/uploads/file_upload_jobs.h"

#include <QMimeDatabase>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/detached.h"
#include "core/utils/secure_random.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("uploads");

}  // namespace

QString uploadJobStatusName(UploadJobStatus status) {
  switch (status) {
    case UploadJobStatus::running:
      return QStringLiteral("running");
    case UploadJobStatus::waiting:
      return QStringLiteral("waiting");
    case UploadJobStatus::done:
      return QStringLiteral("done");
    case UploadJobStatus::failed:
      return QStringLiteral("failed");
  }
  // Reached only by a value that matches none of the cases; the result is then a null string.
  return QString();
}

// Rounds to the nearest byte, halves upward: a fraction of 0.5 of 1001 bytes gives 501.
qint64 UploadJob::doneBytes() const { return std::llround(fraction * static_cast<double>(size)); }

QVariantList uploadJobsForQml(const QList<UploadJob>& jobs) {
  QVariantList values;
  values.reserve(jobs.size());
  for (const UploadJob& job : jobs) values.append(QVariant::fromValue(job));
  return values;
}

FileUploadJobs::FileUploadJobs(Deps deps) : deps_(std::move(deps)) {}

FileUploadJobs::~FileUploadJobs() = default;

// Eight random bytes become 16 hex digits.
QString FileUploadJobs::randomId() { return QString::fromLatin1(secureRandomBytes(8).toHex()); }

// Gives the key made together with the job, which retries leave unchanged. An encrypted run sends
// under abandonKey instead, and a removed job has no key.
std::optional<QString> FileUploadJobs::idempotencyKeyOf(const QString& id) const {
  const auto found = pending_.find(id);
  if (found == pending_.end()) return std::nullopt;
  return found->second->key;
}

// The upload is named after the last part of the path, so /home/docs/a.txt becomes a.txt. Returns
// nothing when no source can be made from the path.
std::optional<PickedUpload> FileUploadJobs::pickedFromFile(const QString& path) {
  std::optional<UploadSource> source = UploadSource::fromFile(path);
  if (!source) return std::nullopt;
  return PickedUpload{path.split(QLatin1Char('/')).last(), std::move(*source), mimeTypeOfFile(path)};
}

std::optional<QString> FileUploadJobs::mimeTypeOfFile(const QString& path) {
  // The NAS files an upload without a type as unknown (no preview, no opening, no
  // media library): by name, then by content, as a file manager would.
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchDefault);
  // The default type is what Qt falls back to when neither name nor content matches, so it counts
  // as no type at all.
  if (!mime.isValid() || mime.isDefault()) return std::nullopt;
  return mime.name();
}

QCoro::Task<void> FileUploadJobs::pickAndUpload() {
  if (!deps_.canWrite() || !deps_.pickFiles) co_return;
  const QStringList paths = co_await scope_(deps_.pickFiles());
  QList<PickedUpload> files;
  for (const QString& path : paths) {
    std::optional<PickedUpload> picked = pickedFromFile(path);
    // A path that yields no source is skipped, and the other picked files still go up.
    if (picked) files.append(std::move(*picked));
  }
  // uploadFiles tests canWrite again, which matters because the current folder may have changed
  // while the picker was open.
  co_await scope_(uploadFiles(std::move(files)));
}

QCoro::Task<void> FileUploadJobs::uploadFiles(QList<PickedUpload> files) {
  if (files.isEmpty() || !deps_.canWrite()) co_return;
  // Tasks start at once: every job runs while the earlier ones are awaited.
  std::vector<QCoro::Task<void>> runs;
  runs.reserve(files.size());
  for (PickedUpload& file : files) {
    const QString id = newJob(std::move(file));
    runs.push_back(uploadOne(id));
  }
  // An ordinary upload failure ends in its own row and not as an exception here, so the loop goes
  // on to the remaining files.
  for (QCoro::Task<void>& run : runs) co_await scope_(std::move(run));
}

// Fixes the destination when the job is made: NAS, folder id and folder entry are copied into the
// record, so browsing elsewhere redirects neither the upload nor a later retry.
QString FileUploadJobs::newJob(PickedUpload file) {
  const QString id = QStringLiteral("up-%1").arg(++counter_);
  UploadJob job;
  job.id = id;
  // Name and size must be read before the file is moved into the record below.
  job.name = file.name;
  job.size = file.source.size();
  job.rate = std::make_shared<TransferRate>(*deps_.timers);
  const QString folderId = deps_.currentFolderId();
  std::optional<FileEntry> folderEntry = deps_.currentFolderEntry();
  // Stored before publish(), so a dismissal or retry prompted by the new row already finds its
  // record.
  pending_[id] =
      std::make_shared<Pending>(Pending{std::move(file), deps_.activeNasId(), folderId, std::move(folderEntry),
                                        QStringLiteral("up:") + randomId(), std::nullopt});
  jobs_.append(std::move(job));
  publish();
  return id;
}

QCoro::Task<void> FileUploadJobs::uploadOne(QString id) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) co_return;
  // Shares ownership of the record, because removeJob can erase the map entry while this coroutine
  // is suspended.
  const std::shared_ptr<Pending> pending = found->second;
  pending->abandonKey.reset();
  std::exception_ptr failure;
  try {
    if (pending->encrypted()) {
      // Thrown inside the try, so it ends as a failed row; abandonKey is still empty then and
      // nothing is abandoned.
      if (!deps_.encrypted) throw RecoverableError(std::string("encrypted uploads are not available"));
      // Each encrypted run seals the file anew and so gets its own key, whereas a plain retry
      // sends pending->key again. It is set before the await so that dismissUpload can abandon a
      // run in progress.
      pending->abandonKey = QStringLiteral("up:e2ee:") + randomId();
      co_await scope_(sendEncrypted(id, pending));
    } else {
      co_await scope_(sendPlain(id, pending));
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = std::current_exception();
  }
  if (failure) {
    // Only an encrypted run has this key. A plain failure abandons nothing, since its retry goes
    // on under the same key.
    if (pending->abandonKey) {
      abandon(*pending, *pending->abandonKey);
      pending->abandonKey.reset();
    }
    if (dismissed(id)) co_return;
    patchJob(id, {.status = UploadJobStatus::failed, .errorMessage = uploadErrorMessage(failure)});
    co_return;
  }
  // Marked done before the refresh, so a slow or failing refresh does not hold back the result.
  patchJob(id, {.fraction = 1.0, .status = UploadJobStatus::done});
  try {
    co_await scope_(deps_.refreshFolder());
  } catch (...) {
    // The browser shows its own load errors; the row is done either way.
    rethrowIfProgrammingError(kComponent);
  }
  // Tested again because the row can be dismissed during the refresh; the clear delay starts only
  // after it.
  if (!dismissed(id)) scheduleClear(id);
}

QCoro::Task<FileEntry> FileUploadJobs::sendPlain(QString id, std::shared_ptr<Pending> pending) {
  UploadRequest request;
  request.idempotencyKey = pending->key;
  request.fileName = pending->picked.name;
  request.parentId = pending->folderId;
  request.mimeType = pending->picked.mimeType;
  // The callbacks capture this and may fire after the scope has ended, so each tests life before
  // touching the object.
  const TaskScope::Life life = scope_.life();
  request.progress = [this, life, id](double fraction) {
    if (life) progress(id, fraction);
  };
  request.status = [this, life, id](UploadStatus status) {
    if (life) onStatus(id, status);
  };
  // The source is passed without a move, so the record still has it for a retry.
  FileEntry entry = co_await scope_(deps_.upload(pending->nasId, std::move(request), pending->picked.source));
  co_return entry;
}

// Dereferences folderEntry and abandonKey, so it may run only after uploadOne has found the record
// encrypted and set the key.
QCoro::Task<FileEntry> FileUploadJobs::sendEncrypted(QString id, std::shared_ptr<Pending> pending) {
  EncryptedUploadRequest request;
  request.folder = *pending->folderEntry;
  request.idempotencyKey = *pending->abandonKey;
  request.nasId = pending->nasId;
  request.fileName = pending->picked.name;
  request.source = pending->picked.source;
  const TaskScope::Life life = scope_.life();
  // The order matters: life is tested first, so dismissed() is not called on an object that is
  // gone.
  request.isCancelled = [this, life, id] { return !life || dismissed(id); };
  request.progress = [this, life, id](double fraction) {
    if (life) progress(id, fraction);
  };
  request.status = [this, life, id](UploadStatus status) {
    if (life) onStatus(id, status);
  };
  FileEntry entry = co_await scope_(deps_.encrypted->uploadEncrypted(std::move(request)));
  co_return entry;
}

QCoro::Task<void> FileUploadJobs::retryUpload(QString id) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) co_return;
  Patch patch{.status = UploadJobStatus::running};
  // An encrypted retry starts from nothing, so its bar returns to zero; a plain one keeps its last
  // fraction until new progress arrives.
  if (found->second->encrypted()) patch.fraction = 0.0;
  patchJob(id, patch);
  co_await scope_(uploadOne(id));
}

void FileUploadJobs::dismissUpload(const QString& id) {
  const auto found = pending_.find(id);
  const auto job = std::find_if(jobs_.cbegin(), jobs_.cend(), [&](const UploadJob& j) { return j.id == id; });
  const bool done = job != jobs_.cend() && job->status == UploadJobStatus::done;
  if (found != pending_.end() && !done) {
    const Pending& pending = *found->second;
    // Must come before removeJob, which erases the record that this reference points to. During an
    // encrypted run the key is abandonKey, otherwise the job's own key.
    abandon(pending, pending.abandonKey.value_or(pending.key));
  }
  removeJob(id);
}

void FileUploadJobs::abandon(const Pending& pending, const QString& key) {
  if (!deps_.uploaderFor) return;
  QString nasId = pending.nasId.value_or(QString());
  // A job made with no active NAS uses the one active now, or an empty id if there is still none.
  if (!pending.nasId) nasId = deps_.activeNasId().value_or(QString());
  runDetached(deps_.uploaderFor(nasId).abandon(key));
}

void FileUploadJobs::progress(const QString& id, double fraction) {
  const auto job = std::find_if(jobs_.cbegin(), jobs_.cend(), [&](const UploadJob& j) { return j.id == id; });
  if (job == jobs_.cend()) return;
  // The rate is fed bytes, not fractions: 0.25 of 2000 bytes adds 500. This precedes patchJob so
  // that the published row already includes the sample.
  if (job->rate) job->rate->add(std::llround(static_cast<double>(job->size) * fraction));
  patchJob(id, {.fraction = fraction});
}

void FileUploadJobs::onStatus(const QString& id, UploadStatus status) {
  patchJob(id, {.status = status == UploadStatus::waiting ? UploadJobStatus::waiting : UploadJobStatus::running});
}

// Changes only the fields set in the patch, and ignores an id whose row is gone.
void FileUploadJobs::patchJob(const QString& id, Patch patch) {
  const auto at = std::find_if(jobs_.begin(), jobs_.end(), [&](const UploadJob& j) { return j.id == id; });
  if (at == jobs_.end()) return;
  UploadJob next = *at;
  if (patch.fraction) next.fraction = *patch.fraction;
  if (patch.status) next.status = *patch.status;
  if (patch.errorMessage) next.errorMessage = patch.errorMessage;
  // Coming back from waiting or failed starts a fresh rate, so samples from before the pause do
  // not mix with the new ones.
  if (next.status == UploadJobStatus::running && at->status != UploadJobStatus::running)
    next.rate = std::make_shared<TransferRate>(*deps_.timers);
  // The edit is made on a copy so it can be compared here; a patch that changes nothing publishes
  // nothing.
  if (next == *at) return;
  *at = std::move(next);
  publish();
}

void FileUploadJobs::scheduleClear(const QString& id) {
  // Refers to the map slot itself, so scheduling again for the same id replaces the earlier timer.
  auto& timer = clearTimers_[id];
  if (timer) timer->stop();
  timer = std::make_unique<Timer>(*deps_.timers);
  timer->startSingleShot(kClearDelayMs, [this, id] { removeJob(id); });
}

void FileUploadJobs::removeJob(const QString& id) {
  clearTimers_.erase(id);
  pending_.erase(id);
  const auto removed = std::remove_if(jobs_.begin(), jobs_.end(), [&](const UploadJob& j) { return j.id == id; });
  // The timer and record are dropped even when no row is left, but only a real removal is
  // published.
  if (removed == jobs_.end()) return;
  jobs_.erase(removed, jobs_.end());
  publish();
}

void FileUploadJobs::publish() {
  if (deps_.publish) deps_.publish(jobs_);
}

QString FileUploadJobs::uploadErrorMessage(const std::exception_ptr& error) {
  const QString tryAgain = QStringLiteral("Upload failed. Try again.");
  try {
    // Rethrowing is how the stored exception's type is recovered, so the handlers below can sort
    // it.
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    const QString& code = e.code();
    if (code == QLatin1String("PERMISSION_DRIVE_READONLY"))
      return QStringLiteral(
          "This folder is read-only, so nothing can be added or changed here. On a Mac the top level of the "
          "system disk is protected — pick a folder such as Desktop or Documents instead.");
    if (code == QLatin1String("PERMISSION_DENIED") || code == QLatin1String("PERMISSION_OS_DENIED"))
      return QStringLiteral("You do not have permission to browse this folder. Ask an admin for access or approval.");
    return e.plainUploadMessage().value_or(tryAgain);
  } catch (...) {
    // Errors from outside the API, such as the missing encryption support in uploadOne, show only
    // the general text.
    return tryAgain;
  }
}

}  // namespace lk
