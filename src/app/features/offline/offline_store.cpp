/*
 * Keeps the offline index in memory and writes it to its file behind the callers. Each operation
 * asks for the current root first and loads that root's index if another one, or none, is loaded;
 * it then works on the maps without a further suspension. Changes add to unflushed_, and write()
 * runs when the count reaches its limit or at a flush. A file that did not read counts as empty,
 * but is copied aside before it is replaced.
 */
#include "features/offline/offline_store.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "core/utils/atomic_file.h"
#include "core/utils/timer_source.h"
#include "features/offline/offline_paths.h"

namespace lk {

namespace {

const QString kIndexName = QString::fromLatin1(kOfflineIndexFileName);

}  // namespace

FileOfflineStore::FileOfflineStore(RootProvider root, TimerSource& timers, DebugLog debug)
    : root_(std::move(root)), timers_(timers), debug_(std::move(debug)) {}

void FileOfflineStore::debug(const QString& line) const {
  if (debug_) {
    debug_(line);
    return;
  }
  qDebug().noquote() << line;
}

// The read is synchronous once the root is known, so callers that overlap share one
// load of each path: the first to resume loads it, the others find it loaded.
QCoro::Task<void> FileOfflineStore::ensureLoaded() {
  const QString root = co_await root_();
  const QString path = offlineIndexPath(root);
  // The root is asked for on every operation, so a change of user is noticed here, by the path
  // alone. Changes made to the file by others are not picked up.
  if (loadedPath_ && *loadedPath_ == path) co_return;
  load(path);
}

void FileOfflineStore::load(const QString& path) {
  // Whatever the previous root had unwritten is dropped with its maps.
  unflushed_ = 0;
  // Set before the file is read, so a file that fails to read is reported once and not tried again
  // at each operation.
  loadedPath_ = path;
  index_ = OfflineIndex();
  keepCorruptBeforeWrite_ = false;
  QFile file(path);
  // No file is the normal start of a new user: an empty index, no debug line and nothing to keep
  // aside.
  if (!file.exists()) return;
  QString error;
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
  } else {
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
      error = file.errorString();
    } else {
      try {
        index_ = decodeOfflineIndex(text);
        return;
      } catch (const OfflineIndexFormatError& e) {
        error = QString::fromStdString(e.what());
      }
    }
  }
  index_ = OfflineIndex();
  keepCorruptBeforeWrite_ = true;
  debug(QStringLiteral("FileOfflineStore: corrupt or unreadable ") + kIndexName +
        QStringLiteral(", treating as empty: ") + error);
}

void FileOfflineStore::counted(int changes) {
  // The limit is tested with >= because a batch can jump past it: 20 counted changes and a batch
  // of 10 give 30 and one write. After a failed write the count stays up, so the next change tries
  // again.
  unflushed_ += changes;
  if (unflushed_ >= kWriteAfterChanges) write();
}

void FileOfflineStore::write() {
  if (!loadedPath_) return;
  const QString path = *loadedPath_;
  // One synchronous step: the document is a snapshot of both maps.
  const QByteArray text = encodeOfflineIndex(index_);
  try {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) throw FileWriteError(folder, "cannot create the folder", errno);
    if (keepCorruptBeforeWrite_) {
      // The record of unsaved edits it may hold outlives the rewrite.
      keepCorruptCopy(path, timers_.now());
      // Cleared only once the copy is made; if that throws, the flag stays set and the old file is
      // not overwritten.
      keepCorruptBeforeWrite_ = false;
    }
    writeFileAtomically(path, text);
    // Reached only when the file was written, so a failure leaves the changes counted for the next
    // attempt.
    unflushed_ = 0;
  } catch (const FileWriteError& e) {
    debug(QStringLiteral("FileOfflineStore: failed to write ") + kIndexName + QStringLiteral(": ") +
          QString::fromStdString(e.what()));
  }
}

QCoro::Task<QList<OfflineEntry>> FileOfflineStore::entries() {
  co_await ensureLoaded();
  QList<OfflineEntry> copy = index_.entries.values();
  co_return copy;
}

QCoro::Task<QList<OfflinePin>> FileOfflineStore::pins() {
  co_await ensureLoaded();
  QList<OfflinePin> copy = index_.pins.values();
  co_return copy;
}

QCoro::Task<std::optional<OfflineEntry>> FileOfflineStore::entry(QString fileId) {
  co_await ensureLoaded();
  const OfflineEntry* found = index_.entries.find(fileId);
  std::optional<OfflineEntry> copy;
  if (found) copy = *found;
  co_return copy;
}

QCoro::Task<void> FileOfflineStore::putEntry(OfflineEntry entry) {
  co_await ensureLoaded();
  // The id is copied out first, because the entry that holds it is moved in the next call.
  const QString id = entry.fileId;
  index_.entries.put(id, std::move(entry));
  counted();
}

QCoro::Task<void> FileOfflineStore::putEntries(QList<OfflineEntry> entries) {
  co_await ensureLoaded();
  if (entries.isEmpty()) co_return;
  for (OfflineEntry& entry : entries) {
    const QString id = entry.fileId;
    index_.entries.put(id, std::move(entry));
  }
  // The size is capped before the cast, as a list's size can be wider than an int. The entries
  // were moved from, but the list still has its length.
  counted(static_cast<int>(std::min<qsizetype>(entries.size(), 1 << 30)));
}

QCoro::Task<void> FileOfflineStore::removeEntry(QString fileId) {
  co_await ensureLoaded();
  index_.entries.remove(fileId);
  counted();
}

QCoro::Task<void> FileOfflineStore::putPin(OfflinePin pin) {
  co_await ensureLoaded();
  const QString id = pin.targetId;
  index_.pins.put(id, std::move(pin));
  counted();
}

QCoro::Task<void> FileOfflineStore::removePin(QString targetId) {
  co_await ensureLoaded();
  index_.pins.remove(targetId);
  counted();
}

QCoro::Task<void> FileOfflineStore::touch(QString fileId, CardTime time) {
  co_await ensureLoaded();
  const OfflineEntry* found = index_.entries.find(fileId);
  if (!found) co_return;
  // Works on a copy and puts it back under the same id, so only the access time differs.
  OfflineEntry next = *found;
  next.lastAccessAt = time;
  index_.entries.put(fileId, std::move(next));
  counted();
}

QCoro::Task<qint64> FileOfflineStore::cachedBytes() {
  co_await ensureLoaded();
  qint64 total = 0;
  for (const OfflineEntry& e : index_.entries.values())
    if (e.state == OfflineEntryState::cached) total += e.sizeBytes;
  co_return total;
}

QCoro::Task<void> FileOfflineStore::flush() {
  co_await ensureLoaded();
  if (unflushed_ > 0) write();
}

}  // namespace lk
