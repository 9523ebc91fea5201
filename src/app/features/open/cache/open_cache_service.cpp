/*
 * Turns a file entry into the path of a local copy, sharing one running download per root and
 * version. fetch joins or starts a record in downloads_, runDownload settles that record, and
 * obtain tries the index first, then sweeps and streams into a new stamp folder, which a commit
 * turns into a kept copy. index_ maps keys to document paths and is read again when the root
 * moves; publish derives the public key set from it. Disk work gets copies of values through
 * offThread, so members are touched only between the awaits.
 */
#include "features/open/cache/open_cache_service.h"

#include <QDir>

#include <atomic>
#include <exception>
#include <type_traits>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "core/utils/detached.h"
#include "core/utils/off_thread.h"

namespace lk {
namespace {

namespace disk = open_cache_disk;

// Process-wide, so that two folders made in the same microsecond differ.
std::atomic<quint64> stampSequence{0};

// The next chunk into out, however the read ends.
QCoro::Task<void> pullNext(ChunkStream* stream, std::shared_ptr<Pending<std::optional<QByteArray>>> out) {
  // The task runs detached, so nobody would see an exception leaving it; every outcome goes into
  // out instead.
  try {
    std::optional<QByteArray> piece = co_await stream->next();
    out->set(std::move(piece));
  } catch (...) {
    out->fail(std::current_exception());
  }
}

// The result, unless the token is cancelled first (OpenCancelled).
template <typename T>
QCoro::Task<T> unlessCancelled(std::shared_ptr<Pending<T>> result, OpenCacheCancel cancel) {
  // The result and the token open the same gate, so the wait ends with whichever comes first. The
  // token is tested before the result is read: when both have happened by then, the caller gets
  // OpenCancelled.
  auto gate = Pending<>::create();
  result->onDone([gate] { gate->set(); });
  const CancelToken::ListenerId id = cancel.onCancel([gate] { gate->set(); });
  co_await *gate;
  // A token can outlive this wait, as a download's token serves one wait per chunk; without the
  // removal a listener would pile up for each.
  cancel.removeListener(id);
  if (cancel.isCancelled()) throw OpenCancelled();
  T value = co_await *result;
  co_return value;
}

QCoro::Task<void> settleWith(QCoro::Task<std::unique_ptr<ChunkStream>> opening,
                             std::shared_ptr<Pending<std::shared_ptr<ChunkStream>>> out) {
  try {
    // Shared ownership lets a stream that opens after its waiter has left go away with the last
    // reference to the pending result.
    std::unique_ptr<ChunkStream> stream = co_await std::move(opening);
    out->set(std::shared_ptr<ChunkStream>(std::move(stream)));
  } catch (...) {
    out->fail(std::current_exception());
  }
}

}  // namespace

QCoro::Task<void> OpenCacheCancel::wait() const {
  OpenCacheCancel self = *this;  // this value may go while we wait
  auto gate = Pending<>::create();
  self.onCancel([gate] { gate->set(); });
  co_await *gate;
}

CancelToken::ListenerId OpenCacheCancel::onCancel(std::function<void()> listener) {
  return token_.addListener([listener = std::move(listener)](const QString&) { listener(); });
}

QString openCacheSafeId(const QString& fileId) {
  QString safe = fileId;
  for (QChar& c : safe) {
    const char16_t u = c.unicode();
    // Slashes and dots are replaced as well, so the result is a single path component: "../x"
    // gives "___x".
    const bool kept =
        (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
    if (!kept) c = u'_';
  }
  return safe.isEmpty() ? QStringLiteral("_") : safe;
}

QString openCacheMarker(const FileEntry& entry) {
  // An empty checksum counts as none. Size 10 with an update one second after the epoch then gives
  // "stat:10:1000000".
  if (entry.checksum && !entry.checksum->isEmpty()) return QStringLiteral("sum:") + *entry.checksum;
  return QStringLiteral("stat:") + QString::number(entry.sizeBytes) + u':' + QString::number(entry.updatedMicros());
}

QString openCacheKey(const FileEntry& entry) { return openCacheSafeId(entry.id) + u'/' + openCacheMarker(entry); }

QCoro::Task<QString> openCacheRootIn(QCoro::Task<QString> perUserRoot) {
  const QString root = co_await std::move(perUserRoot);
  co_return root + QStringLiteral("/open-cache");
}

OpenCacheService::OpenCacheService(RootFn root, DownloadFn download, QString guardRoot, TimerSource& timers,
                                   OpenCacheLimits limits, open_cache_disk::DeleteOps deletes)
    : root_(std::move(root)),
      download_(std::move(download)),
      guardRoot_(std::move(guardRoot)),
      timers_(timers),
      limits_(limits),
      deletes_(std::move(deletes)) {}

OpenCacheService::~OpenCacheService() = default;

QCoro::Task<QString> OpenCacheService::fetch(FileEntry entry, OpenCacheCancel cancel, std::optional<QString> nasId,
                                             ProgressListener listener) {
  // Tested before the root is asked for, so an oversized listing costs no request and makes no
  // folder. A size equal to the limit passes.
  if (entry.sizeBytes > limits_.maxFileBytes) throw OpenTooLargeException(limits_.maxFileBytes);
  const QString given = co_await scope_(root_());
  const QString root = QDir::cleanPath(given);
  const QString key = openCacheKey(entry);
  // The root is part of the key, so a fetch made after the root has changed does not join a
  // download that still writes into the old one.
  const QString dedupKey = root + u'\n' + key;
  std::shared_ptr<Download> record = downloads_.value(dedupKey);
  if (!record) {
    record = std::make_shared<Download>();
    // There is no await between the lookup and this insert, so a second fetch of the same version
    // cannot slip in and start another download.
    downloads_.insert(dedupKey, record);
    // Owned by scope_ and not by this waiter, so the download goes on when the waiter that started
    // it cancels.
    scope_.start(runDownload(entry, root, key, nasId, record, dedupKey));
  }
  const int listenerId = record->nextListener++;
  record->listeners.emplace(listenerId, std::move(listener));
  ++record->waiters;

  std::exception_ptr failure;
  QString path;
  try {
    // The waiter's own token ends just this wait; the download itself listens to record->cancel.
    auto waiting = unlessCancelled(record->done, cancel);
    path = co_await scope_(std::move(waiting));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Stored and not passed on yet, because the waiter must first be counted out below.
    failure = std::current_exception();
  }
  record->listeners.erase(listenerId);
  --record->waiters;
  // Zero waiters alone is also the normal end, so the token is tested too. With two waiters, the
  // first to cancel takes the count from 2 to 1 and the download continues.
  if (record->waiters == 0 && cancel.isCancelled()) {
    // The last one out stops the download and waits for its clean-up.
    record->cancel.cancel();
    try {
      co_await scope_(*record->done);
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
    }
  }
  // Thrown last, so a sole waiter that cancels hears of it after the part folder has been
  // discarded.
  if (failure) std::rethrow_exception(failure);
  co_return path;
}

QCoro::Task<void> OpenCacheService::runDownload(FileEntry entry, QString root, QString key,
                                                std::optional<QString> nasId, std::shared_ptr<Download> record,
                                                QString dedupKey) {
  std::exception_ptr failure;
  QString path;
  try {
    path = co_await scope_(obtain(entry, root, key, nasId, record));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // The record leaves the map before done is settled, so a fetch started by a waking waiter gets a
  // fresh record and not a finished one. The comparison spares a newer record under the same key.
  if (downloads_.value(dedupKey) == record) downloads_.remove(dedupKey);
  if (failure)
    record->done->fail(failure);
  else
    record->done->set(path);
}

QCoro::Task<QString> OpenCacheService::obtain(FileEntry entry, QString root, QString key, std::optional<QString> nasId,
                                              std::shared_ptr<Download> record) {
  co_await scope_(reindexIfMoved(root));
  const auto hit = index_.constFind(key);
  if (hit != index_.constEnd()) {
    // Copied out before the await, during which another task may replace index_ and leave the
    // iterator dangling.
    const QString path = *hit;
    const qint64 now = timers_.nowMsSinceEpoch();
    auto touch = offThread([path, now] {
      // The index can name a file that has since been deleted, so the hit counts only if the file
      // is still there, and only then is its time of use renewed.
      const bool file = disk::isFile(path);
      if (file) disk::markUsed(path, now);
      return file;
    });
    const bool file = co_await scope_(std::move(touch));
    if (file) co_return QString(path);
    index_.remove(key);
    publish();
  }
  co_await scope_(sweep(root));
  // Each download gets a folder of its own, so a new version does not overwrite an older copy that
  // an application may have open.
  const QString folder = root + u'/' + openCacheSafeId(entry.id) + u'/' + nextStamp();
  QString document = co_await scope_(downloadInto(entry, folder, key, nasId, record));
  co_return document;
}

QCoro::Task<QString> OpenCacheService::downloadInto(FileEntry entry, QString folder, QString key,
                                                    std::optional<QString> nasId, std::shared_ptr<Download> record) {
  const QString part = folder + u'/' + QLatin1String(disk::kPart);
  // The workers get these copies and not this, so the clean-up can still run when the service is
  // destroyed during a download.
  const QString guardRoot = guardRoot_;
  const disk::DeleteOps deletes = deletes_;
  const qint64 maxBytes = limits_.maxFileBytes;
  int fd = -1;
  std::shared_ptr<ChunkStream> stream;
  std::exception_ptr failure;
  try {
    auto create = offThread([folder] { return disk::createPart(folder); });
    fd = co_await scope_(std::move(create));

    auto opened = Pending<std::shared_ptr<ChunkStream>>::create();
    // The opening runs detached and reports through a Pending, so a cancel ends the wait even
    // while the server has not answered. Each chunk below is read in the same way.
    runDetached(settleWith(download_(entry.id, nasId), opened));
    auto opening = unlessCancelled(opened, record->cancel);
    stream = co_await scope_(std::move(opening));

    qint64 received = 0;
    for (;;) {
      auto next = Pending<std::optional<QByteArray>>::create();
      runDetached(pullNext(stream.get(), next));
      auto reading = unlessCancelled(next, record->cancel);
      std::optional<QByteArray> piece = co_await scope_(std::move(reading));
      if (!piece) break;
      received += piece->size();
      // Counts what really arrives, since the listed size may be too small, and comes before the
      // write, so the part file stays within the limit. With a limit of 65536 and chunks of 8192,
      // the eighth chunk reaches 65536 and passes; one byte more throws.
      if (received > maxBytes) throw OpenTooLargeException(maxBytes);
      const QByteArray bytes = *piece;
      auto write = offThread([fd, bytes] {
        disk::writeAll(fd, bytes);
        return true;
      });
      // Awaited before the next read, so the chunks reach the file in order.
      co_await scope_(std::move(write));
      // A copy, because a listener may cancel its waiter, and a waiter that leaves erases its
      // entry from the map.
      const auto listeners = record->listeners;
      for (const auto& [id, listener] : listeners) {
        if (listener) listener(received, entry.sizeBytes);
      }
    }
    stream.reset();
    // Setting fd to -1 before the close keeps the failure path from closing the same descriptor
    // again.
    const int closing = std::exchange(fd, -1);
    auto check = offThread([closing, part] {
      disk::closePart(closing, true);
      return disk::startsWithPdfHeader(part);
    });
    const bool pdf = co_await scope_(std::move(check));
    // Thrown inside the try, so a body without the header takes the same clean-up path as a failed
    // download.
    if (!pdf) throw NotAPdfException();
  } catch (...) {
    // C++ allows no co_await in a catch block, so the failure is kept and the clean-up follows
    // outside.
    failure = std::current_exception();
  }
  if (failure) {
    stream.reset();
    const int closing = std::exchange(fd, -1);
    auto cleanUp = offThread([closing, folder, guardRoot, deletes] {
      disk::closePart(closing, false);
      disk::discardPart(folder, guardRoot, deletes);
      return true;
    });
    // Values only from here on: the service may be gone (OwnerGone).
    co_await std::move(cleanUp);
    std::rethrow_exception(failure);
  }
  const QString marker = openCacheMarker(entry);
  auto commit = offThread([folder, marker] { return disk::commit(folder, marker); });
  // The key enters the index after the commit has returned, so a failed commit adds no entry.
  const QString document = co_await scope_(std::move(commit));
  co_return commitIndexed(key, document);
}

QString OpenCacheService::commitIndexed(const QString& key, const QString& document) {
  index_.insert(key, document);
  publish();
  return document;
}

QCoro::Task<void> OpenCacheService::sweep(QString root) {
  const QSet<QString> held = held_;
  // The age limit becomes a point in time: at 1,000,000,000 ms, the default of 604,800,000 ms
  // gives 395,200,000.
  const disk::SweepLimits limits{limits_.maxTotalBytes, timers_.nowMsSinceEpoch() - limits_.maxAgeMs};
  const QString guardRoot = guardRoot_;
  const disk::DeleteOps deletes = deletes_;
  auto work = offThread(
      [root, guardRoot, held, limits, deletes] { return disk::sweep(root, guardRoot, held, limits, deletes); });
  const bool swept = co_await scope_(std::move(work));
  if (swept) co_await scope_(reindex(root));
}

QCoro::Task<void> OpenCacheService::reindex(QString root) {
  auto work = offThread([root] { return disk::readIndex(root); });
  QHash<QString, QString> index = co_await scope_(std::move(work));
  // Replaced together and only after a successful read, so a failure leaves the old index paired
  // with its own root.
  index_ = std::move(index);
  indexedRoot_ = root;
  publish();
}

QCoro::Task<void> OpenCacheService::reindexIfMoved(const QString& root) {
  // indexedRoot_ starts without a value, so the first call reads the disk whatever the root is.
  if (indexedRoot_ == root) co_return;
  const QString copy = root;
  co_await scope_(reindex(copy));
}

QCoro::Task<std::optional<QString>> OpenCacheService::keptCopy(FileEntry entry) {
  const QString given = co_await scope_(root_());
  const QString root = QDir::cleanPath(given);
  co_await scope_(reindexIfMoved(root));
  const QString path = index_.value(openCacheKey(entry));
  // An unknown key gives an empty path. When the file itself is gone the answer is also nothing,
  // but unlike obtain this leaves the stale entry in the index.
  if (path.isEmpty()) co_return std::nullopt;
  auto check = offThread([path] { return disk::isFile(path); });
  const bool file = co_await scope_(std::move(check));
  if (!file) co_return std::nullopt;
  co_return std::optional<QString>(path);
}

// Lends the first folder of this file that is not already held and that accept approves, or else a
// new one; without accept it is a new one each time. The folder stays in held_, which every sweep
// is given, until releasePartial.
QCoro::Task<QString> OpenCacheService::holdPartial(FileEntry entry, Accept accept) {
  if (entry.sizeBytes > limits_.maxFileBytes) throw OpenTooLargeException(limits_.maxFileBytes);
  const QString given = co_await scope_(root_());
  const QString root = QDir::cleanPath(given);
  co_await scope_(sweep(root));
  const QString idFolder = root + u'/' + openCacheSafeId(entry.id);
  auto listing = offThread([idFolder] { return disk::subfolders(idFolder); });
  const QStringList folders = co_await scope_(std::move(listing));
  QString chosen;
  for (const QString& folder : folders) {
    // held_ compares text, so "/a//b" and "/a/b" must become one spelling; releasePartial cleans
    // its argument in the same way.
    const QString clean = QDir::cleanPath(folder);
    if (held_.contains(clean)) continue;
    if (accept && accept(clean)) {
      chosen = clean;
      break;
    }
  }
  if (chosen.isEmpty()) {
    const QString made = idFolder + u'/' + nextStamp();
    auto create = offThread([made] {
      disk::makeFolder(made);
      return true;
    });
    co_await scope_(std::move(create));
    chosen = made;
  }
  // For a reused folder there is no await between the held check and this insert, so two callers
  // cannot be lent the same one.
  held_.insert(chosen);
  co_return chosen;
}

// A missing header fails before anything is committed and, unlike a failed download, leaves the
// folder in place. The hold outlasts this call either way; releasePartial ends it.
QCoro::Task<QString> OpenCacheService::promotePartial(FileEntry entry, QString folder) {
  const QString clean = QDir::cleanPath(folder);
  const QString part = clean + u'/' + QLatin1String(disk::kPart);
  auto check = offThread([part] { return disk::startsWithPdfHeader(part); });
  const bool pdf = co_await scope_(std::move(check));
  if (!pdf) throw NotAPdfException();
  const QString given = co_await scope_(root_());
  const QString root = QDir::cleanPath(given);
  // Done before the commit, so the new entry joins the index of this root and not that of an
  // earlier one.
  co_await scope_(reindexIfMoved(root));
  const QString marker = openCacheMarker(entry);
  auto commit = offThread([clean, marker] { return disk::commit(clean, marker); });
  const QString document = co_await scope_(std::move(commit));
  const QString key = openCacheKey(entry);
  co_return commitIndexed(key, document);
}

void OpenCacheService::releasePartial(const QString& folder) { held_.remove(QDir::cleanPath(folder)); }

QCoro::Task<void> OpenCacheService::loadKept() {
  const QString given = co_await scope_(root_());
  const QString root = QDir::cleanPath(given);
  // Reads the disk even when the root has not moved, since a clearing removes files without
  // changing index_.
  co_await scope_(reindex(root));
}

QCoro::Task<PdfOpenMode> OpenCacheService::pdfOpenMode(FileEntry, std::function<QCoro::Task<bool>()>,
                                                       std::function<QCoro::Task<bool>()>) {
  co_return PdfOpenMode::whole;
}

void OpenCacheService::dispose() {
  // Silences publish and nothing more: the set is emptied without a signal, and running downloads
  // go on and still fill index_.
  disposed_ = true;
  keptKeys_.clear();
}

QString OpenCacheService::nextStamp() {
  // The clock gives milliseconds, so the sequence has to tell apart folders made in the same one.
  // The seventh stamp of the process, made at 5 ms, is "5000-7".
  const qint64 micros = timers_.nowMsSinceEpoch() * 1000;
  return QString::number(micros) + u'-' + QString::number(++stampSequence);
}

void OpenCacheService::publish() {
  if (disposed_) return;
  QSet<QString> keys(index_.keyBegin(), index_.keyEnd());
  // Compares keys and not paths, so a new path under a known key sends no signal.
  if (keys == keptKeys_) return;
  keptKeys_ = std::move(keys);
  emit keptKeysChanged();
}

}  // namespace lk
