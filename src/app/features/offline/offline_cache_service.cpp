/*
 * Keeps one NAS's cached file copies on disk in step with their rows in the store. A download is
 * written to a partial file beside its final path, hashed on the way, and renamed into place only
 * after the checksum and the user's possible edits have been checked; the row is written last.
 * Opening and evicting start from the row as stored, not from what the caller holds. Edits found
 * on a copy that the row still calls clean are recorded in the row, and the file is left alone.
 * The partial files share one suffix, by which leftovers are later found and deleted.
 */
#include "features/offline/offline_cache_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/bugreport/programming_error.h"
#include "core/identity/delete_guard.h"
#include "core/utils/sha256.h"
#include "core/utils/timer_source.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_store.h"

namespace lk {

namespace {

// cacheFile appends this to the final path and purgeParts searches for it, so both must use the
// same suffix.
constexpr char kPartSuffix[] = ".part";

[[noreturn]] void throwErrno(const QString& what, const QString& path, int error) {
  throw std::filesystem::filesystem_error(what.toStdString(), path.toStdString(),
                                          std::error_code(error, std::generic_category()));
}

// The partial file, opened for writing from its start; a link or anything but a
// plain file at that path is refused (O_NOFOLLOW), never written through.
int openPart(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // O_TRUNC drops the bytes of an earlier attempt, so file and hash both start from nothing. Mode
  // 0600 keeps a newly created file readable by its owner alone.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throwErrno(QStringLiteral("cannot open the partial download"), path, errno);
  return fd;
}

// write may take fewer bytes than it was given, so the loop carries on from where it stopped: of
// 10 bytes with 4 taken, at moves on by 4 and left becomes 6. A call interrupted by a signal
// (EINTR) is repeated with nothing advanced.
void writeAll(int fd, const QByteArray& bytes, const QString& path) {
  const char* at = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t wrote = ::write(fd, at, static_cast<size_t>(left));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throwErrno(QStringLiteral("cannot write the partial download"), path, errno);
    }
    at += wrote;
    left -= wrote;
  }
}

// Closes a descriptor still open; errors of the close are reported only when asked.
void closePart(int& fd, bool report, const QString& path) {
  if (fd < 0) return;
  const int closing = fd;
  // Cleared before the close, so that a second call after a failed close returns at once. Closing
  // the same number twice could hit a descriptor opened in the meantime.
  fd = -1;
  if (::close(closing) != 0 && report) throwErrno(QStringLiteral("cannot close the partial download"), path, errno);
}

// A clean-up after another failure: a delete the guard refuses (or that fails) must
// not hide the failure being handled.
void discardPart(const QString& part, const QString& guardRoot) {
  try {
    deleteInsideLarkspenRoot(part, guardRoot);
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("offline"));
  }
}

CardTime localNow(const TimerSource& clock) { return CardTime::local(clock.now()); }

}  // namespace

// The base class is initialised before fileId_, so the message is built from fileId before it is
// moved away.
ChecksumMismatchException::ChecksumMismatchException(QString fileId)
    : std::runtime_error(
          (QStringLiteral("ChecksumMismatchException: checksum mismatch for file ") + fileId).toStdString()),
      fileId_(std::move(fileId)) {}

OfflineCopyEditedException::OfflineCopyEditedException(const QString& fileId)
    : std::runtime_error(
          (QStringLiteral("the offline copy of ") + fileId + QStringLiteral(" has an unsaved edit")).toStdString()) {}

OfflineDownloadTooLargeException::OfflineDownloadTooLargeException(const QString& fileId, qint64 maxBytes)
    : std::runtime_error((QStringLiteral("the download of ") + fileId + QStringLiteral(" grew past ") +
                          QString::number(maxBytes) + QStringLiteral(" bytes"))
                             .toStdString()) {}

OfflineCacheService::OfflineCacheService(Deps deps) : deps_(std::move(deps)) {}

QCoro::Task<QString> OfflineCacheService::folder() {
  const QString root = co_await scope_(deps_.root());
  co_return QDir::cleanPath(root + QStringLiteral("/offline/") + deps_.nasKey);
}

// Works in four steps: fetch into the partial file, compare the digest, look at the row again,
// then rename and record. Until the rename the existing copy is untouched, so the failures before
// it only have the partial file to remove.
QCoro::Task<OfflineEntry> OfflineCacheService::cacheFile(OfflineEntry entry) {
  const QString fileId = entry.fileId;
  std::optional<QString> expected;
  // An empty checksum counts as none: the download is then accepted without a comparison, and its
  // own digest is still recorded as the base.
  if (entry.checksum && !entry.checksum->isEmpty()) expected = entry.checksum;
  const QString root = co_await scope_(deps_.root());
  const std::optional<QString> target = offlineCachePath(root, deps_.nasKey, fileId, entry.name);
  if (!target) throw std::filesystem::filesystem_error("no cache path for this file", std::error_code());
  const QString finalPath = *target;
  const QString part = finalPath + QLatin1String(kPartSuffix);
  // Values only from here on in the clean-up: the service may be gone (OwnerGone).
  const QString guardRoot = deps_.guardRoot;
  // mkpath reports only success or failure, so the error thrown carries a fixed EACCES rather than
  // the actual cause.
  if (!QDir().mkpath(QFileInfo(finalPath).path()))
    throwErrno(QStringLiteral("cannot create the cache folder"), QFileInfo(finalPath).path(), EACCES);

  const std::optional<qint64> maxBytes = deps_.maxBytes;
  int fd = -1;
  Sha256 hash;
  qint64 received = 0;
  std::exception_ptr failure;
  try {
    fd = openPart(part);
    QCoro::Task<std::unique_ptr<ChunkStream>> opening = deps_.download(fileId);
    std::unique_ptr<ChunkStream> stream = co_await scope_(std::move(opening));
    for (;;) {
      std::optional<QByteArray> piece = co_await scope_(stream->next());
      if (!piece) break;
      // Tested before the piece is written, so the file does not pass the limit. With a limit of
      // 100 and 90 received, a piece of 10 is taken and one of 11 is refused.
      if (maxBytes && received + piece->size() > *maxBytes) throw OfflineDownloadTooLargeException(fileId, *maxBytes);
      writeAll(fd, *piece, part);
      hash.addData(*piece);
      received += piece->size();
    }
    stream.reset();
    // Some write errors show up only at the close. Reporting them inside the try makes them fail
    // the download like the others.
    closePart(fd, true, part);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // fd is -1 here if the open or the reported close failed, and then this does nothing. Errors
    // of this close are dropped in favour of the failure already held.
    closePart(fd, false, part);
    discardPart(part, guardRoot);
    std::rethrow_exception(failure);
  }
  const QString digest = QString::fromLatin1(hash.hexResult());
  if (expected && *expected != digest) {
    discardPart(part, guardRoot);
    throw ChecksumMismatchException(fileId);
  }

  // The row as it stands now (saves run beside the pass): a copy the user edited since
  // the last scan is theirs, and a download must not replace it.
  std::optional<OfflineEntry> current;
  try {
    // Runs before the row is read, so a row changed by the hook is seen below; if the hook throws,
    // the partial file is discarded too.
    if (deps_.beforeRename) deps_.beforeRename();
    QCoro::Task<std::optional<OfflineEntry>> reading = deps_.store->entry(fileId);
    std::optional<OfflineEntry> got = co_await scope_(std::move(reading));
    current = std::move(got);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    discardPart(part, guardRoot);
    std::rethrow_exception(failure);
  }
  // The row was removed while the download ran: the bytes are dropped, no row is created, and the
  // caller gets its own entry back.
  if (!current) {
    discardPart(part, guardRoot);
    co_return entry;
  }
  OfflineEntry row = *current;
  // From the row read above to the rename there is no co_await, so no other coroutine on this
  // thread can store an edit in between. Adding one would open that gap.
  if (row.localState == OfflineLocalState::clean && row.localPath && QFile::exists(*row.localPath)) {
    std::optional<DirtyCheck> check = checkDirty(row, dirtyDeps());
    if (check && check->entry.localState != OfflineLocalState::clean) row = check->entry;
  }
  if (row.localState != OfflineLocalState::clean) {
    discardPart(part, guardRoot);
    // A row that was already stored as not clean equals current and needs no write; only an edit
    // found just now is saved.
    if (row != *current) {
      OfflineEntry stored = row;
      co_await scope_(deps_.store->putEntry(std::move(stored)));
      co_await scope_(deps_.store->flush());
    }
    co_return row;
  }

  // Both names are in the same folder, so the rename replaces an older copy in one step, and a
  // reader opens either the old file or the new one, not a mixture.
  if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(finalPath).constData()) != 0) {
    // Saved first, because the clean-up makes system calls of its own that may change errno.
    const int error = errno;
    discardPart(part, guardRoot);
    throwErrno(QStringLiteral("cannot move the download into place"), finalPath, error);
  }
  // Read after the rename and before the row is written, so the modification time belongs to the
  // file the row will name.
  const std::optional<LocalFileFacts> facts = localFileFacts(finalPath);
  const CardTime now = localNow(*deps_.clock);
  OfflineEntryChanges done;
  // The count of bytes received, not a size announced beforehand; cachedPathFor later measures the
  // file against it.
  done.sizeBytes = received;
  done.baseSizeBytes = received;
  done.state = OfflineEntryState::cached;
  done.cachedAt = now;
  done.lastAccessAt = now;
  done.localPath = finalPath;
  done.localState = OfflineLocalState::clean;
  done.clearUploadIdempotencyKey = true;
  done.baseChecksum = digest;
  if (facts) done.baseMtimeMs = facts->mtimeMs;
  done.baseStampedAtMs = deps_.clock->nowMsSinceEpoch();
  OfflineEntry next = row.copyWith(done);
  {
    OfflineEntry stored = next;
    co_await scope_(deps_.store->putEntry(std::move(stored)));
  }
  co_await scope_(deps_.store->flush());
  co_return next;
}

QCoro::Task<std::optional<QString>> OfflineCacheService::cachedPathFor(QString fileId) {
  std::optional<QString> none;
  QCoro::Task<std::optional<OfflineEntry>> reading = deps_.store->entry(fileId);
  const std::optional<OfflineEntry> row = co_await scope_(std::move(reading));
  if (!row || row->state != OfflineEntryState::cached || !row->localPath) co_return none;
  const QString path = *row->localPath;
  const std::optional<LocalFileFacts> facts = localFileFacts(path);
  // An edit may have made the file shorter, so its length is not compared: a copy recorded with
  // 500 bytes and cut to 300 still opens. If the file is missing, the answer is none and the row
  // stays unchanged.
  if (row->localState != OfflineLocalState::clean) {
    if (!facts) co_return none;
    co_return std::optional<QString>(path);
  }
  // For a recorded size of 500, a clean file of 500 bytes or more is served, while one of 499
  // counts as short and the row is evicted below.
  if (facts && facts->sizeBytes >= row->sizeBytes) {
    const CardTime now = localNow(*deps_.clock);
    QCoro::Task<void> touching = deps_.store->touch(fileId, now);
    co_await scope_(std::move(touching));
    co_return std::optional<QString>(path);
  }
  // Missing or short: the next pass downloads it again (over a short file).
  OfflineEntryChanges evicted;
  evicted.state = OfflineEntryState::evicted;
  evicted.clearLocalPath = true;
  evicted.localState = OfflineLocalState::clean;
  evicted.clearUploadIdempotencyKey = true;
  OfflineEntry next = row->copyWith(evicted);
  co_await scope_(deps_.store->putEntry(std::move(next)));
  co_return none;
}

// Takes only the id from entry and acts on the stored row, since the caller's copy may be out of
// date. Without a row there is nothing to do.
QCoro::Task<void> OfflineCacheService::evict(OfflineEntry entry) {
  QCoro::Task<std::optional<OfflineEntry>> reading = deps_.store->entry(entry.fileId);
  const std::optional<OfflineEntry> current = co_await scope_(std::move(reading));
  if (!current) co_return;
  if (current->localPath) {
    // A clean copy edited since the last scan is the user's: it is not deleted.
    if (current->localState == OfflineLocalState::clean) {
      std::optional<DirtyCheck> check = checkDirty(*current, dirtyDeps());
      if (check && check->entry.localState != OfflineLocalState::clean) {
        OfflineEntry edited = check->entry;
        co_await scope_(deps_.store->putEntry(std::move(edited)));
        // The edit is stored and flushed before the throw, so it stays on record although the
        // eviction fails.
        co_await scope_(deps_.store->flush());
        throw OfflineCopyEditedException(entry.fileId);
      }
    }
    // Comes before the row changes: if the delete throws, the row still names the file.
    deleteInsideLarkspenRoot(*current->localPath, deps_.guardRoot);
  }
  OfflineEntryChanges evicted;
  evicted.state = OfflineEntryState::evicted;
  evicted.clearLocalPath = true;
  evicted.localState = OfflineLocalState::clean;
  evicted.clearUploadIdempotencyKey = true;
  OfflineEntry next = current->copyWith(evicted);
  co_await scope_(deps_.store->putEntry(std::move(next)));
}

// Cannot tell a leftover from a download in progress, so it must not run beside cacheFile on the
// same folder. A delete that throws ends the purge, and the remaining partial files stay.
QCoro::Task<void> OfflineCacheService::purgeParts() {
  const QString dir = co_await scope_(folder());
  namespace fs = std::filesystem;
  const fs::path path(QFile::encodeName(dir).toStdString());
  std::error_code error;
  // symlink_status does not follow links, so a cache folder that is itself a link is not entered.
  // A missing folder ends here too.
  if (!fs::is_directory(fs::symlink_status(path, error))) co_return;
  // Names are gathered first and deleted afterwards, because it is unspecified whether a directory
  // iterator notices entries removed while it runs.
  QStringList parts;
  for (const fs::directory_entry& item : fs::directory_iterator(path)) {
    if (!fs::is_regular_file(item.symlink_status())) continue;
    const QString name = QFile::decodeName(QByteArray::fromStdString(item.path().string()));
    if (name.endsWith(QLatin1String(kPartSuffix))) parts.append(name);
  }
  for (const QString& part : parts) deleteInsideLarkspenRoot(part, deps_.guardRoot);
}

}  // namespace lk
