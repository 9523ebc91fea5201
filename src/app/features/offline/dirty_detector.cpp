/*
 * Decides whether a cached file was edited locally by comparing it with the base stored in its
 * row. checkDirty compares size and modification time first and reads the content only when those
 * cannot settle it, then returns the row as it should be stored. scanAll runs that over many rows
 * and writes the changed ones back through the store, which it flushes before it finishes.
 */
#include "features/offline/dirty_detector.h"

#include <QFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "core/utils/sha256.h"
#include "core/utils/timer_source.h"
#include "features/offline/offline_store.h"

namespace lk {

namespace {

QString errnoText(const QString& path, int error) {
  return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

QString sha256OfFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OfflineFileReadError(errnoText(path, errno));
  const std::optional<QByteArray> hex = Sha256::hashHexOfFile(fd);
  // Saved before close(), which may set errno itself and hide why the read failed.
  const int error = errno;
  ::close(fd);
  if (!hex) throw OfflineFileReadError(errnoText(path, error));
  return QString::fromLatin1(*hex);
}

std::optional<LocalFileFacts> localFileFacts(const QString& path) {
  struct stat info {};
  // stat() follows links, so a link to a regular file counts as one, while a directory gives none.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  LocalFileFacts facts;
  facts.sizeBytes = static_cast<qint64>(info.st_size);
  // Whole seconds and the milliseconds below them: rounded down, also before 1970.
  facts.mtimeMs = static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + static_cast<qint64>(info.st_mtim.tv_nsec / 1000000);
  return facts;
}

std::optional<DirtyCheck> checkDirty(const OfflineEntry& row, const DirtyCheckDeps& deps) {
  if (!row.localPath) return std::nullopt;
  // Returned before the file is touched, so an edited row stays edited even if the file is gone or
  // has its old content again.
  if (row.localState != OfflineLocalState::clean) return DirtyCheck{row};
  // Taken before hashing: if a write changes size or mtime while the file is read, the stamp no
  // longer matches and the next check hashes again.
  const std::optional<LocalFileFacts> facts = localFileFacts(*row.localPath);
  if (!facts) return std::nullopt;
  // Unchanged since a stamp taken in a later second than the file's last write: a
  // write within the stamp's own second could keep mtime and size, so that case is
  // hashed again.
  if (row.baseChecksum && row.baseMtimeMs == facts->mtimeMs && row.baseSizeBytes == facts->sizeBytes &&
      row.baseStampedAtMs && facts->mtimeMs / 1000 < *row.baseStampedAtMs / 1000)
    return DirtyCheck{row};
  QString hash;
  try {
    hash = deps.hasher ? deps.hasher(*row.localPath) : sha256OfFile(*row.localPath);
  } catch (const OfflineFileReadError&) {
    return std::nullopt;
  }
  const qint64 now = deps.clock->nowMsSinceEpoch();
  OfflineEntryChanges stamp;
  stamp.baseMtimeMs = facts->mtimeMs;
  stamp.baseStampedAtMs = now;
  stamp.baseSizeBytes = facts->sizeBytes;
  // With no base to compare against, the present content becomes the base and the row stays clean.
  if (!row.baseChecksum) {
    stamp.baseChecksum = hash;
    return DirtyCheck{row.copyWith(stamp)};
  }
  if (hash == *row.baseChecksum) return DirtyCheck{row.copyWith(stamp)};
  // Only the state changes. The base keeps describing the content from before the edit.
  OfflineEntryChanges edited;
  edited.localState = OfflineLocalState::edited;
  return DirtyCheck{row.copyWith(edited)};
}

// The rows are taken by value and so live as long as the coroutine; the store is a reference and
// has to outlive the task.
QCoro::Task<QList<OfflineEntry>> scanAll(QList<OfflineEntry> rows, OfflineStore& store, DirtyCheckDeps deps) {
  QList<OfflineEntry> edited;
  QList<OfflineEntry> changed;
  for (const OfflineEntry& row : rows) {
    if (row.state != OfflineEntryState::cached && row.state != OfflineEntryState::stale) continue;
    std::optional<DirtyCheck> check = checkDirty(row, deps);
    if (!check || check->entry == row) continue;
    // Copied into the answer first, because the next line moves the entry away.
    if (check->entry.localState == OfflineLocalState::edited) edited.append(check->entry);
    changed.append(std::move(check->entry));
  }
  // When nothing changed, the store is neither written nor flushed.
  if (!changed.isEmpty()) {
    co_await store.putEntries(std::move(changed));
    co_await store.flush();
  }
  co_return edited;
}

}  // namespace lk
