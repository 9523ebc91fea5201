/*
 * Uploads an edited offline copy over the NAS version it started from, and settles the case where
 * the NAS has moved on. Each turn marks the row uploading, sends the file with the version it
 * expects to replace, and stores the result. A stale version leads to a comparison of the local
 * and NAS times: either the upload is tried again on the newer version, or the edit goes up as a
 * separate conflict copy. Rows are looked up again before they are written, so that one removed
 * during a wait is not brought back.
 */
#include "features/offline/offline_upload_service.h"

#include <QDebug>
#include <QFile>
#include <QTimeZone>

#include <cmath>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/timer_source.h"
#include "features/files/files_repository.h"
#include "features/files/upload/upload_source.h"
#include "features/offline/conflict_names.h"
#include "features/offline/offline_nas_time.h"
#include "features/offline/offline_store.h"

namespace lk {

namespace {

// 1 MiB, the most held in memory for one read: a range of 2.5 MiB comes out as chunks of 1, 1 and
// 0.5 MiB.
constexpr qint64 kReadChunkBytes = 1 << 20;
// These codes steer the flow: a stale version starts conflict handling, a taken name moves on to
// the next copy name, and a needed NAS update makes the queue hold the row.
const char* const kStaleVersion = "CONFLICT_STALE_VERSION";
const char* const kNameExists = "CONFLICT_NAME_EXISTS";
const char* const kNeedsNasUpdate = "VALIDATION_UPLOAD_NEEDS_NAS_UPDATE";

// [start, end) of a local file in chunks; a file that changed reads short (the
// upload's own checks notice).
class LocalFileRange final : public ChunkStream {
public:
  // If opening or seeking fails the range counts as empty, so the first next() ends the stream
  // instead of throwing.
  LocalFileRange(const QString& path, qint64 start, qint64 end) : file_(path), left_(end - start) {
    if (!file_.open(QIODevice::ReadOnly) || !file_.seek(start)) left_ = 0;
  }
  QCoro::Task<std::optional<QByteArray>> next() override {
    std::optional<QByteArray> none;
    if (left_ <= 0) co_return none;
    QByteArray chunk = file_.read(std::min(left_, kReadChunkBytes));
    // An empty read means end of file or a read error; either way the stream stays ended from here
    // on.
    if (chunk.isEmpty()) {
      left_ = 0;
      co_return none;
    }
    // Reduced by what was really read, which may be less than was asked for.
    left_ -= chunk.size();
    co_return chunk;
  }

private:
  QFile file_;
  qint64 left_;
};

// The path is captured by value and each range opens its own file, so ranges share no read
// position and can be asked for in any order or more than once.
UploadSource rangeSourceOf(const QString& path, qint64 size) {
  return UploadSource::fromRange(size, [path](qint64 start, qint64 end) -> std::unique_ptr<ChunkStream> {
    return std::make_unique<LocalFileRange>(path, start, end);
  });
}

UploadOutcome mappedOutcome(const ApiException& e) {
  return e.code() == QLatin1String(kNeedsNasUpdate) ? UploadOutcome::nasNeedsUpdate : UploadOutcome::failed;
}

// Throws instead of returning null, so a missing connection takes the same path as a failed
// request. Call it inside the try block that handles ApiException.
std::shared_ptr<FilesRepository> repositoryOf(const OfflineUploadService::FilesProvider& files) {
  std::shared_ptr<FilesRepository> repo = files ? files() : nullptr;
  if (!repo)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return repo;
}

// What a failed call threw, for the caller to act on outside its catch block (no
// co_await there); anything that is not a recoverable failure goes on up.
struct Failure {
  // Set only for an ApiException, whose code decides the outcome; any other recoverable failure
  // sets just the flag and ends as failed.
  std::optional<ApiException> api;
  bool any = false;
};

}  // namespace

// The base class is initialised before fileId_, so the id is still whole when the message is built
// and is moved only afterwards.
MissingLocalMtimeException::MissingLocalMtimeException(QString fileId)
    : std::runtime_error((QStringLiteral("MissingLocalMtimeException: no content mtime for file ") + fileId +
                          QStringLiteral(", required to resolve a conflict"))
                             .toStdString()),
      fileId_(std::move(fileId)) {}

QString MissingLocalMtimeException::text() const { return QString::fromStdString(what()); }

// Reads from the member, since the parameter has already been moved from. The dirty check thus
// shares the clock and hasher used for uploads.
OfflineUploadService::OfflineUploadService(Deps deps) : deps_(std::move(deps)) {
  dirty_.clock = deps_.timers;
  dirty_.hasher = deps_.hasher;
}

void OfflineUploadService::debug(const QString& line) const {
  if (deps_.debug) {
    deps_.debug(line);
    return;
  }
  qDebug().noquote() << line;
}

QString OfflineUploadService::hash(const QString& path) const {
  return deps_.hasher ? deps_.hasher(path) : sha256OfFile(path);
}

QCoro::Task<bool> OfflineUploadService::isGone(QString fileId) {
  const std::optional<OfflineEntry> row = co_await scope_(deps_.store->entry(std::move(fileId)));
  co_return !row.has_value();
}

// Repairs what an interrupted run left behind; the queue calls it before it lists its work. Clean
// rows are left alone even when their file is missing.
QCoro::Task<void> OfflineUploadService::recoverInterruptedUploads() {
  OfflineStore& store = *deps_.store;
  const QList<OfflineEntry> rows = co_await scope_(store.entries());
  bool changed = false;
  for (const OfflineEntry& row : rows) {
    // Tested before the uploading state: with the file gone there are no bytes left to send, so
    // the row is dropped whatever its unfinished state.
    if (row.localPath && !QFile::exists(*row.localPath) && row.localState != OfflineLocalState::clean) {
      debug(QStringLiteral("offline upload service: removed ghost row ") + row.fileId +
            QStringLiteral(" (local file missing, state was ") + offlineLocalStateName(row.localState) +
            QStringLiteral(")"));
      QString id = row.fileId;
      co_await scope_(store.removeEntry(std::move(id)));
      changed = true;
    } else if (row.localState == OfflineLocalState::uploading) {
      // The store may have moved on while this walk waited: only a row that is still
      // there and still uploading goes back to edited, and never an old copy of it.
      QString id = row.fileId;
      const std::optional<OfflineEntry> current = co_await scope_(store.entry(std::move(id)));
      if (!current || current->localState != OfflineLocalState::uploading) continue;
      OfflineEntryChanges edited;
      edited.localState = OfflineLocalState::edited;
      OfflineEntry next = current->copyWith(edited);
      co_await scope_(store.putEntry(std::move(next)));
      changed = true;
    }
  }
  // One flush covers the whole walk, and none is made when nothing changed.
  if (changed) co_await scope_(store.flush());
}

QCoro::Task<UploadOutcome> OfflineUploadService::attemptUpload(OfflineEntry row, int attempt, Progress progress) {
  // The local-wins retries and the upload without a base version go round here, not
  // deeper: at most kMaxAttempts turns.
  for (;;) {
    // A step holds either a final outcome or the row and attempt number for the next turn. The row
    // is moved in here and refilled from the step before the loop goes round.
    Step step = co_await scope_(attemptOnce(std::move(row), attempt, progress));
    if (step.outcome) co_return *step.outcome;
    row = std::move(step.retryRow);
    attempt = step.retryAttempt;
  }
}

// Ends an unsuccessful attempt by making the row eligible for a later drain. The given outcome is
// passed through once the row is stored, but becomes skipped if the row was removed meanwhile.
QCoro::Task<UploadOutcome> OfflineUploadService::backToEdited(OfflineEntry row, UploadOutcome outcome) {
  const bool gone = co_await scope_(isGone(row.fileId));
  if (gone) co_return UploadOutcome::skipped;
  OfflineEntryChanges edited;
  edited.localState = OfflineLocalState::edited;
  OfflineEntry next = row.copyWith(edited);
  co_await scope_(deps_.store->putEntry(std::move(next)));
  co_await scope_(deps_.store->flush());
  co_return outcome;
}

// One turn of an upload. The content is hashed before and after sending, and only equal hashes let
// the row become clean, because the user may save the file while it goes up.
QCoro::Task<OfflineUploadService::Step> OfflineUploadService::attemptOnce(OfflineEntry row, int attempt,
                                                                          Progress progress) {
  Step done;
  // Callers may pass rows in other states; this check turns them away. It also means a retry row
  // must be set back to edited first.
  if (row.localState != OfflineLocalState::edited || !row.localPath) {
    done.outcome = UploadOutcome::skipped;
    co_return done;
  }
  const QString path = *row.localPath;
  // Taken once for the turn: the size bounds the range that is sent, and the modification time
  // later decides a conflict.
  const std::optional<LocalFileFacts> facts = localFileFacts(path);
  if (!facts) {
    done.outcome = UploadOutcome::skipped;
    co_return done;
  }
  QString h;
  // The failure is only noted in the catch block, because co_await is not allowed there.
  bool unreadable = false;
  try {
    h = hash(path);
  } catch (const OfflineFileReadError&) {
    unreadable = true;
  }
  if (unreadable) {
    done.outcome = co_await scope_(backToEdited(std::move(row), UploadOutcome::failed));
    co_return done;
  }
  // Without a base version there is nothing to expect on the NAS, so the NAS entry has to be
  // fetched and compared first.
  if (!row.baseVersion) {
    Step step = co_await scope_(withoutBaseVersion(std::move(row), attempt, *facts));
    co_return step;
  }
  const bool gone = co_await scope_(isGone(row.fileId));
  if (gone) {
    done.outcome = UploadOutcome::skipped;
    co_return done;
  }
  OfflineEntryChanges startChanges;
  startChanges.localState = OfflineLocalState::uploading;
  // Built from file id and content hash, as in "offline:f1:ab12", so repeating the same content
  // gives the same key and a new edit gives another.
  startChanges.uploadIdempotencyKey = QStringLiteral("offline:") + row.fileId + QLatin1Char(':') + h;
  const OfflineEntry uploading = row.copyWith(startChanges);
  {
    // A copy goes to the store because the uploading row is still needed below for the request and
    // for every outcome.
    OfflineEntry stored = uploading;
    co_await scope_(deps_.store->putEntry(std::move(stored)));
  }
  // Flushed before sending, so that if the process ends mid-upload the stored row still says
  // uploading and recoverInterruptedUploads can find it.
  co_await scope_(deps_.store->flush());

  FileUploadOptions options;
  // Makes the overwrite conditional: with base version 3, a NAS file already at 4 is meant to
  // answer with the stale-version code, not be replaced.
  options.overwriteExpectedVersion = uploading.baseVersion;
  const qint64 total = facts->sizeBytes;
  // Turns the fraction into whole bytes: 0.25 of 1001 bytes is 250.25, reported as 250.
  if (progress)
    options.onProgress = [progress, total](double fraction) {
      progress(static_cast<qint64>(std::llround(fraction * static_cast<double>(total))), total);
    };
  Failure failure;
  FileEntry answer;
  try {
    std::shared_ptr<FilesRepository> repo = repositoryOf(deps_.files);
    UploadSource source = rangeSourceOf(path, facts->sizeBytes);
    QString key = *uploading.uploadIdempotencyKey;
    QString name = uploading.name;
    QString parent = uploading.parentId;
    QCoro::Task<FileEntry> upload =
        repo->upload(std::move(key), std::move(name), std::move(parent), std::move(source), std::move(options));
    answer = co_await scope_(std::move(upload));
  } catch (const ApiException& e) {
    failure.api = e;
    failure.any = true;
  } catch (...) {
    // Programming errors go on up; what remains counts as an ordinary failed upload.
    rethrowIfProgrammingError(QStringLiteral("offline"));
    failure.any = true;
  }
  if (failure.any) {
    // Only this code opens conflict handling; other failures put the row back to edited for a
    // later drain.
    if (failure.api && failure.api->code() == QLatin1String(kStaleVersion)) {
      Step step = co_await scope_(resolveConflict(uploading, attempt, *facts));
      co_return step;
    }
    const UploadOutcome outcome = failure.api ? mappedOutcome(*failure.api) : UploadOutcome::failed;
    done.outcome = co_await scope_(backToEdited(uploading, outcome));
    co_return done;
  }

  QString h2;
  try {
    h2 = hash(path);
  } catch (const OfflineFileReadError&) {
    // Unreadable now: whatever it holds is not known to be what went up.
    h2.clear();
  }
  // The upload may have taken long. If the row was removed in that time, the NAS keeps the new
  // version but no row is written.
  const bool goneAfter = co_await scope_(isGone(row.fileId));
  if (goneAfter) {
    done.outcome = UploadOutcome::skipped;
    co_return done;
  }
  OfflineEntryChanges after;
  after.clearUploadIdempotencyKey = true;
  // Moved on in both branches, because the upload did create this version. Say the base was 3 and
  // the NAS answers 4: if the file changed meanwhile, the row returns to edited on base 4, and the
  // next drain does not conflict with this upload.
  after.baseVersion = answer.version;
  // Also empty when the file vanished after the second hash, which then takes the branch for a
  // changed file.
  const std::optional<LocalFileFacts> now = h2 == h ? localFileFacts(path) : std::nullopt;
  if (now) {
    after.localState = OfflineLocalState::clean;
    after.state = OfflineEntryState::cached;
    // Hash, time, size and stamp are renewed together as the new base, so the next dirty check
    // compares the file with what was just uploaded.
    after.baseChecksum = h2;
    after.baseMtimeMs = now->mtimeMs;
    after.baseSizeBytes = now->sizeBytes;
    after.baseStampedAtMs = deps_.timers->nowMsSinceEpoch();
    after.sizeBytes = answer.sizeBytes;
    after.updatedAt = offlineNasTime(answer);
    if (answer.checksum) after.checksum = answer.checksum;
    done.outcome = UploadOutcome::uploaded;
  } else {
    // Changed while it went up: the next drain sends the newer edit on this version.
    after.localState = OfflineLocalState::edited;
    done.outcome = UploadOutcome::supersededByNewerEdit;
  }
  OfflineEntry next = uploading.copyWith(after);
  co_await scope_(deps_.store->putEntry(std::move(next)));
  co_await scope_(deps_.store->flush());
  co_return done;
}

// Every recoverable failure becomes an empty result, so callers cannot tell an unreachable NAS
// from a missing entry and treat both as failed.
QCoro::Task<std::optional<FileEntry>> OfflineUploadService::nasEntryOf(QString fileId) {
  std::optional<FileEntry> nas;
  try {
    std::shared_ptr<FilesRepository> repo = repositoryOf(deps_.files);
    QCoro::Task<FileEntry> get = repo->get(std::move(fileId), std::optional<QString>());
    nas = co_await scope_(std::move(get));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("offline"));
  }
  co_return nas;
}

// Finds a base for a row that has none. Equal, non-empty checksums show that the NAS content has
// not changed since the local copy was made; in other cases it is handled as a conflict.
QCoro::Task<OfflineUploadService::Step> OfflineUploadService::withoutBaseVersion(OfflineEntry row, int attempt,
                                                                                 LocalFileFacts facts) {
  Step done;
  std::optional<FileEntry> nas = co_await scope_(nasEntryOf(row.fileId));
  if (!nas) {
    done.outcome = co_await scope_(backToEdited(std::move(row), UploadOutcome::failed));
    co_return done;
  }
  // The NAS still holds what the local copy started from: an overwrite of that version.
  if (row.baseChecksum && !row.baseChecksum->isEmpty() && nas->checksum && *nas->checksum == *row.baseChecksum) {
    // Nothing is stored here: the next turn writes the row with this version when it marks it
    // uploading.
    OfflineEntryChanges based;
    based.baseVersion = nas->version;
    done.retryRow = row.copyWith(based);
    done.retryAttempt = attempt + 1;
    co_return done;
  }
  Step step = co_await scope_(resolveConflict(std::move(row), attempt, facts));
  co_return step;
}

// Decides between the local edit and the NAS version by time. It is reached after a stale-version
// answer or when no base could be matched, so the row may arrive as uploading or as edited.
QCoro::Task<OfflineUploadService::Step> OfflineUploadService::resolveConflict(OfflineEntry row, int attempt,
                                                                              LocalFileFacts facts) {
  Step done;
  // Without a usable time no winner can be picked. The row is stored as edited before the throw so
  // it does not stay uploading, and the id is copied first because the row is moved away.
  if (facts.mtimeMs < 1) {
    QString id = row.fileId;
    co_await scope_(backToEdited(std::move(row), UploadOutcome::failed));
    throw MissingLocalMtimeException(std::move(id));
  }
  std::optional<FileEntry> nas = co_await scope_(nasEntryOf(row.fileId));
  if (!nas) {
    done.outcome = co_await scope_(backToEdited(std::move(row), UploadOutcome::failed));
    co_return done;
  }
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(facts.mtimeMs, QTimeZone::utc());
  if (pickWinner(local, offlineNasTime(*nas).toDateTime()) == Winner::local) {
    // Stops the retries when the NAS version keeps moving on between turns; the edit stays for a
    // later drain.
    if (attempt >= kMaxAttempts) {
      done.outcome = co_await scope_(backToEdited(std::move(row), UploadOutcome::failed));
      co_return done;
    }
    OfflineEntryChanges retry;
    // Needed because attemptOnce skips rows that are not edited. For example, a row on base 3 that
    // meets version 5 goes round again as edited on base 5, with the attempt raised from 0 to 1.
    retry.localState = OfflineLocalState::edited;
    retry.baseVersion = nas->version;
    done.retryRow = row.copyWith(retry);
    done.retryAttempt = attempt + 1;
    co_return done;
  }
  // The NAS version won, so it keeps its name and the local edit goes up beside it.
  done.outcome = co_await scope_(uploadConflictCopy(std::move(row)));
  co_return done;
}

QCoro::Task<UploadOutcome> OfflineUploadService::uploadConflictCopy(OfflineEntry row) {
  // Read once, so the names tried in the loop differ only by their copy number.
  const QDateTime time = deps_.timers->now();
  const QString path = row.localPath.value_or(QString());
  for (int copy = 0;; ++copy) {
    const QString name = conflictCopyName(row.name, time, copy);
    Failure failure;
    try {
      std::shared_ptr<FilesRepository> repo = repositoryOf(deps_.files);
      // Looked up afresh on each turn, as the file may have changed since the conflict was found
      // or the last name was tried.
      const std::optional<LocalFileFacts> facts = localFileFacts(path);
      if (!facts) throw OfflineFileReadError(path + QStringLiteral(": the local file is gone"));
      UploadSource source = rangeSourceOf(path, facts->sizeBytes);
      // The name is part of the key, so each copy number counts as an upload of its own.
      QString key = QStringLiteral("offline-conflict:") + row.fileId + QLatin1Char(':') + name;
      QString copyName = name;
      QString parent = row.parentId;
      QCoro::Task<FileEntry> upload =
          repo->upload(std::move(key), std::move(copyName), std::move(parent), std::move(source), FileUploadOptions());
      co_await scope_(std::move(upload));
    } catch (const ApiException& e) {
      failure.api = e;
      failure.any = true;
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("offline"));
      failure.any = true;
    }
    if (failure.any) {
      // Only a taken name moves on to the next number. At kMaxCopyNumber the same answer counts as
      // a failure, which ends the loop.
      if (failure.api && failure.api->code() == QLatin1String(kNameExists) && copy < kMaxCopyNumber) continue;
      const UploadOutcome outcome = failure.api ? mappedOutcome(*failure.api) : UploadOutcome::failed;
      const UploadOutcome result = co_await scope_(backToEdited(std::move(row), outcome));
      co_return result;
    }
    // The copy is already on the NAS at this point; only the local row is left unwritten.
    const bool gone = co_await scope_(isGone(row.fileId));
    if (gone) co_return UploadOutcome::skipped;
    OfflineEntryChanges conflicted;
    // Takes the row out of the edited state, so later drains do not upload another copy. The
    // stored name lets the conflict be shown until it is acknowledged.
    conflicted.localState = OfflineLocalState::conflicted;
    conflicted.clearUploadIdempotencyKey = true;
    conflicted.conflictCopyName = name;
    OfflineEntry next = row.copyWith(conflicted);
    co_await scope_(deps_.store->putEntry(std::move(next)));
    co_await scope_(deps_.store->flush());
    co_return UploadOutcome::conflicted;
  }
}

// Closes a conflict once it has been acknowledged. The store is held by reference across the
// awaits, so it must outlive the task.
QCoro::Task<void> acknowledgeOfflineConflict(OfflineStore& store, OfflineEntry row) {
  if (row.localState != OfflineLocalState::conflicted) co_return;
  const std::optional<OfflineEntry> stored = co_await store.entry(row.fileId);
  if (!stored) co_return;
  OfflineEntryChanges ack;
  ack.localState = OfflineLocalState::clean;
  // The local file still holds the edit that lost, so the row is clean, with nothing to upload,
  // but stale against the NAS.
  ack.state = OfflineEntryState::stale;
  ack.clearConflictCopyName = true;
  ack.clearUploadIdempotencyKey = true;
  OfflineEntry next = row.copyWith(ack);
  co_await store.putEntry(std::move(next));
  co_await store.flush();
}

}  // namespace lk
