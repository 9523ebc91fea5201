/*
 * Carries out one backup run from a phone album or folder to a drive, as a chain of awaited steps.
 * Items are enumerated, hashed and checked against the repository in batches; only those it calls
 * new are uploaded, and their records are sent back in groups. Earlier-deleted files are collected
 * for the user to decide on, and stored before uploading begins. Expected stops (permission,
 * missing folder, no space, no Wi-Fi) end in a result and usually a state change, while other
 * errors pass through one closing step whose behaviour depends on whether the run was already
 * marked as running.
 */
#include "features/phone_backup/phone_backup_run.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/files/file_format.h"
#include "core/notifications/local_notifier.h"
#include "core/utils/sha256.h"
#include "core/utils/task_scope.h"
#include "features/files/files_repository.h"
#include "features/phone_backup/backup_checksum_ledger.h"
#include "features/phone_backup/phone_backup_repository.h"
#include "features/phone_backup/phone_backup_stores.h"
#include "features/phone_backup/phone_folder_source.h"

namespace lk {

namespace {

constexpr const char* kComponent = "phone_backup";
// Items per check request: 450 readable items go out as 200, 200 and 50.
constexpr qsizetype kCheckBatch = 200;
// Number of items between two record requests. Free space is measured again at the same points, so
// with 60 items this happens before items 25 and 50, counted from zero.
constexpr qsizetype kFlushEvery = 25;

// The job's target folder is gone.
struct DestinationGone {};

// One code is matched whole and two families by prefix. The answer decides whether a broken run
// ends as unreachable or as failed.
bool isNetwork(const ApiException& e) {
  const QString& code = e.code();
  return code == QLatin1String("RUNTIME_NETWORK") || code.startsWith(QLatin1String("NETWORK_")) ||
         code.startsWith(QLatin1String("UNAVAILABLE"));
}

// Rethrowing is the way to look inside an exception_ptr. The pointer must not be null, which holds
// because execute passes the exception it has just caught.
bool isNetworkError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    return isNetwork(e);
  } catch (...) {
    return false;
  }
}

// A stream whose source is opened at its first read (the upload source asks for it
// synchronously).
class OpenOnFirstRead final : public ChunkStream {
public:
  using Open = std::function<QCoro::Task<std::unique_ptr<ChunkStream>>()>;
  explicit OpenOnFirstRead(Open open) : open_(std::move(open)) {}
  QCoro::Task<std::optional<QByteArray>> next() override {
    // If opening throws, inner_ stays empty and a later call tries to open again. Once set, the
    // same stream serves all further reads.
    if (!inner_) {
      QCoro::Task<std::unique_ptr<ChunkStream>> opening = open_();
      inner_ = co_await std::move(opening);
    }
    std::optional<QByteArray> chunk = co_await inner_->next();
    co_return chunk;
  }

private:
  Open open_;
  std::unique_ptr<ChunkStream> inner_;
};

// One uploadable part. An album asset with a still and a video yields two items that share
// assetKey but differ in key; a folder file yields one.
struct Item {
  // Identity in check answers and records: "album:<asset>:<kind>" or "folder:<path>". The prefix
  // is read again when review entries are built.
  QString key;
  // Asset id for albums, relative path for folders. Parts of one asset share it, which is how they
  // come to share a name number.
  QString assetKey;
  QString name;
  // Stays false for folder files, so they never enter stillsPresent_.
  bool isStill = false;
  // Name of the asset's first still part, copied to all its parts; empty when the asset has no
  // still.
  std::optional<QString> stillName;
  // Path below the target folder, without the file name. Empty means directly in the target, as
  // for album items.
  QString folderPath;
  // album parts
  bool album = true;
  BackupPartKind kind = BackupPartKind::still;
  QDateTime modified;
  // folder files
  qint64 listedSize = 0;
  // set by the check
  QString sum;
  // Zero when the size is unknown, so such an item adds nothing to the space estimate. Read it
  // together with sizeKnown.
  qint64 bytes = 0;
  bool sizeKnown = true;
};

// State of a single run. The object must outlive execute, since its coroutines use the members
// across every suspension.
class Run {
public:
  explicit Run(RunDeps deps) : d_(std::move(deps)) {}

  QCoro::Task<RunResult> execute() {
    // A paused backup reports completed without touching the repository or showing a notice.
    if (d_.backup.paused) co_return RunResult{RunOutcome::completed, {}};
    std::exception_ptr failure;
    try {
      // These gates come before any listing or hashing. A folder source is refused in the
      // background, an album is not.
      if (d_.backup.source.kind == BackupSourceKind::folder && !d_.inForeground) {
        RunResult stopped = co_await needsForeground();
        co_return stopped;
      }
      if (d_.backup.settings.wifiOnly) {
        const bool onWifi = co_await d_.isOnWifi();
        if (!onWifi) {
          RunResult stopped = co_await waitForWifi();
          co_return stopped;
        }
      }
      RunResult result = co_await run();
      co_return result;
    } catch (...) {
      rethrowIfProgrammingError(QString::fromLatin1(kComponent));
      // The exception is only stored here, because C++ forbids co_await inside a handler. closeOut
      // runs after the handler has ended.
      failure = std::current_exception();
    }
    RunResult closed = co_await closeOut(failure);
    co_return closed;
  }

private:
  enum class Stop { none, permission, destination };

  // Turns the stops thrown from deep inside the pipeline into results. The handlers just note the
  // kind of stop, as the awaits that follow must be outside them. Exceptions of other types go on
  // to execute.
  QCoro::Task<RunResult> run() {
    Stop stop = Stop::none;
    try {
      RunResult result = co_await pipeline();
      co_return result;
    } catch (const BackupPermissionDenied&) {
      stop = Stop::permission;
    } catch (const FolderAccessNotAllowed&) {
      stop = Stop::permission;
    } catch (const DestinationGone&) {
      stop = Stop::destination;
    }
    if (stop == Stop::permission) {
      RunResult stopped = co_await permissionStop();
      co_return stopped;
    }
    RunResult stopped = co_await destinationMissing();
    co_return stopped;
  }

  // All items are checked before the first upload, so the space needed by the whole run is known
  // up front. Review entries are stored ahead of the space test and are therefore kept even if the
  // run stops there.
  QCoro::Task<RunResult> pipeline() {
    QList<Item> all = co_await enumerate();
    std::optional<QList<Item>> found = co_await checkAll(std::move(all));
    if (!found) throw DestinationGone{};
    const QList<Item> items = std::move(*found);
    co_await storeReview();
    {
      std::optional<RunResult> stopped = co_await spaceStop(sizeFrom(items, 0));
      if (stopped) co_return *stopped;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
      // Index 0 is left out because the space test just before the loop already covered it.
      // Records go out first, so a stop here loses none of the finished uploads.
      if (i > 0 && i % kFlushEvery == 0) {
        co_await flush();
        std::optional<RunResult> stopped = co_await spaceStop(sizeFrom(items, i));
        if (stopped) co_return *stopped;
      }
      bool noRoom = false;
      try {
        co_await upload(items[i]);
      } catch (const ApiException& e) {
        // Only these two codes mean a lack of room; others leave the pipeline. The flag carries
        // the case out of the handler, where awaiting is allowed.
        if (e.code() != QLatin1String("STORAGE_FULL") && e.code() != QLatin1String("GONE_DRIVE")) throw;
        noRoom = true;
      }
      if (noRoom) {
        const std::optional<qint64> missing = co_await shortfall(sizeFrom(items, i));
        if (!missing) {
          RunResult stopped = co_await pausedUnreadable();
          co_return stopped;
        }
        std::optional<qint64> amount = *missing;
        // The drive can report enough room although the upload was refused. With 500 bytes free
        // and 300 still to send, the shortfall is 0, so the size of the refused item is shown
        // instead, or no amount if that size is unknown.
        if (*missing <= 0) amount = items[i].sizeKnown ? std::optional<qint64>(items[i].bytes) : std::nullopt;
        RunResult stopped = co_await paused(amount);
        co_return stopped;
      }
    }
    co_await flush();
    // Open review entries change only the final outcome; the new items have been uploaded by then.
    RunResult finished = co_await finish(review_.isEmpty() ? RunOutcome::completed : RunOutcome::needsAnswer);
    co_return finished;
  }

  // The space stop for that many bytes still to upload; none while they fit.
  QCoro::Task<std::optional<RunResult>> spaceStop(qint64 needed) {
    const std::optional<qint64> missing = co_await shortfall(needed);
    if (!missing) {
      RunResult stopped = co_await pausedUnreadable();
      co_return stopped;
    }
    if (*missing > 0) {
      RunResult stopped = co_await paused(*missing);
      co_return stopped;
    }
    co_return std::nullopt;
  }

  // Sums from the given index to the end, that item included: sizes 10, 20, 30 from index 1 give
  // 50. Unknown sizes count as 0, so the sum can be too low.
  static qint64 sizeFrom(const QList<Item>& items, qsizetype from) {
    qint64 total = 0;
    for (qsizetype i = from; i < items.size(); ++i) total += items[i].bytes;
    return total;
  }

  // ---- enumeration

  QCoro::Task<QList<Item>> enumerate() {
    QList<Item> items;
    const QString sourceId = d_.backup.source.sourceId;
    if (d_.backup.source.kind == BackupSourceKind::album) {
      QSet<QString> albums{sourceId};
      const PhoneBackupSettings settings = d_.backup.settings;
      QList<BackupCandidate> candidates =
          co_await d_.assets->list(std::move(albums), settings.includeVideos, settings.includeRaw);
      for (const BackupCandidate& candidate : candidates) {
        std::optional<QString> stillName;
        // The still is looked up before the items are built, so that parts listed ahead of it also
        // learn its name.
        for (const BackupPart& part : candidate.parts) {
          if (part.kind == BackupPartKind::still) {
            stillName = part.name;
            break;
          }
        }
        for (const BackupPart& part : candidate.parts) {
          Item item;
          item.key = QStringLiteral("album:") + candidate.assetId + QLatin1Char(':') + backupPartKindName(part.kind);
          item.assetKey = candidate.assetId;
          item.name = part.name;
          item.isStill = part.kind == BackupPartKind::still;
          item.stillName = stillName;
          item.album = true;
          item.kind = part.kind;
          item.modified = candidate.modified;
          items.append(std::move(item));
        }
      }
      co_return items;
    }
    const bool accessible = co_await d_.folders->isStillAccessible(sourceId);
    // Handled in run as a permission stop, the same as a denied album.
    if (!accessible) throw FolderAccessNotAllowed();
    QList<PhoneFolderFile> files = co_await d_.folders->list(sourceId);
    for (const PhoneFolderFile& file : files) {
      Item item;
      item.key = QStringLiteral("folder:") + file.path;
      item.assetKey = file.path;
      // "a/b/c.jpg" splits into the name "c.jpg" and the folder "a/b". Without a slash the whole
      // path is the name and the folder stays empty.
      const qsizetype slash = file.path.lastIndexOf(QLatin1Char('/'));
      item.name = slash < 0 ? file.path : file.path.mid(slash + 1);
      item.folderPath = slash < 0 ? QString() : file.path.left(slash);
      item.album = false;
      item.listedSize = file.sizeBytes;
      items.append(std::move(item));
    }
    co_return items;
  }

  // The ledger spares reading content again: a stored checksum is returned at once, otherwise it
  // is computed and put there. For albums the entry is tied to the asset, the part kind and the
  // modified time, so an edited asset is hashed anew.
  QCoro::Task<QString> checksumOf(const Item& item) {
    if (item.album) {
      std::optional<QString> stored = co_await d_.ledger->get(item.assetKey, item.kind, item.modified);
      if (stored) co_return QString(*stored);
      QString computed = co_await d_.assets->checksum(item.assetKey, item.kind);
      co_await d_.ledger->put(item.assetKey, item.kind, item.modified, computed);
      co_return computed;
    }
    // A folder file's version is its path and listed size.
    const QString base = QStringLiteral("folder:") + d_.backup.source.sourceId + QLatin1Char(':') + item.assetKey +
                         QLatin1Char(':') + QString::number(item.listedSize);
    // The size is part of the key, so the time slot gets a constant. A file growing from 1000 to
    // 1200 bytes has a different key and is hashed again.
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    std::optional<QString> stored = co_await d_.ledger->get(base, BackupPartKind::still, epoch);
    if (stored) co_return QString(*stored);
    std::unique_ptr<ChunkStream> stream = co_await d_.folders->bytes(d_.backup.source.sourceId, item.assetKey);
    Sha256 hash;
    // Hashed chunk by chunk, so a large file need not be held in memory as a whole. An empty
    // optional marks the end of the stream.
    for (;;) {
      std::optional<QByteArray> chunk = co_await stream->next();
      if (!chunk) break;
      hash.addData(*chunk);
    }
    stream.reset();
    const QString computed = QString::fromLatin1(hash.hexResult());
    co_await d_.ledger->put(base, BackupPartKind::still, epoch, computed);
    co_return computed;
  }

  // Folder files use the listed size, so theirs is always known. Album parts go through the ledger
  // with a fallback, and may still come back empty.
  QCoro::Task<std::optional<qint64>> sizeOf(const Item& item) {
    if (!item.album) co_return item.listedSize;
    PartSizeFn partSize = d_.partSize;
    const QString assetId = item.assetKey;
    const BackupPartKind kind = item.kind;
    // Holds copies rather than a reference to the item, so it does not depend on the item's
    // lifetime.
    PartSizeCompute compute = [partSize, assetId, kind]() { return partSize(assetId, kind); };
    std::optional<qint64> size = co_await sizeOr(*d_.ledger, item.assetKey, item.kind, item.modified, compute);
    co_return size;
  }

  // The returned function owns a shared pointer and copies of the ids, so it can be called after
  // the item is gone. Each call asks the source for a new stream from the beginning.
  std::function<QCoro::Task<std::unique_ptr<ChunkStream>>()> opener(const Item& item) const {
    if (item.album) {
      std::shared_ptr<AssetSource> assets = d_.assets;
      return [assets, id = item.assetKey, kind = item.kind] { return assets->bytes(id, kind); };
    }
    std::shared_ptr<PhoneFolderSource> folders = d_.folders;
    return [folders, id = d_.backup.source.sourceId, path = item.assetKey] { return folders->bytes(id, path); };
  }

  // ---- checks

  QCoro::Task<std::optional<QList<Item>>> checkAll(QList<Item> items) {
    QList<Item> toUpload;
    QList<ReviewItem> deleted;
    for (qsizetype start = 0; start < items.size(); start += kCheckBatch) {
      QList<Item> batch;
      for (qsizetype i = start; i < std::min(items.size(), start + kCheckBatch); ++i) {
        Item item = items[i];
        bool gone = false;
        // An asset deleted or unreadable since the listing is dropped from the batch; the rest of
        // the run goes on. Permission errors are not caught here and stop the run.
        try {
          QString sum = co_await checksumOf(item);
          item.sum = std::move(sum);
          const std::optional<qint64> size = co_await sizeOf(item);
          item.bytes = size.value_or(0);
          item.sizeKnown = size.has_value();
        } catch (const AssetNotFound&) {
          gone = true;
        } catch (const AssetUnreadable&) {
          gone = true;
        }
        if (!gone) batch.append(std::move(item));
      }
      // With every item dropped there is nothing to ask, and the run is not marked as running on
      // account of this batch.
      if (batch.isEmpty()) continue;
      // Flushed ahead of the request, so the hashing of this batch does not hang on the outcome of
      // the check.
      co_await d_.ledger->flush();
      QList<CheckItem> asked;
      for (const Item& item : batch) asked.append(CheckItem{item.key, item.sum, item.name, item.bytes});
      const QString id = d_.backup.id;
      const CheckResult answer = co_await d_.repository->check(id, std::move(asked));
      if (answer.destinationMissing) co_return std::nullopt;
      // Set once, after the first check that finds the destination and only when the state call
      // succeeded. closeOut and destinationMissing use the flag to tell whether a running state
      // has to be taken back.
      if (!started_) {
        co_await d_.repository->setState(id, QStringLiteral("running"));
        started_ = true;
      }
      const QSet<QString> fresh(answer.newKeys.begin(), answer.newKeys.end());
      const QSet<QString> present(answer.present.begin(), answer.present.end());
      for (const Item& item : batch) {
        if (fresh.contains(item.key)) toUpload.append(item);
        // Remembers stills that are already stored, so that a companion part uploaded now can look
        // for the number its still was given.
        if (item.isStill && present.contains(item.key)) stillsPresent_.insert(item.assetKey);
      }
      deleted.append(answer.deleted);
    }
    for (ReviewItem entry : deleted) {
      entry.thumbnailAssetId.reset();
      if (entry.itemKey.startsWith(QLatin1String("album:"))) {
        // "album:42:still" has its last colon at 8, so the two characters from position 6 give
        // "42". Searching from the end keeps asset ids that contain colons whole. If nothing lies
        // between the colons, the id is an empty string.
        const qsizetype last = entry.itemKey.lastIndexOf(QLatin1Char(':'));
        entry.thumbnailAssetId = last > 6 ? entry.itemKey.mid(6, last - 6) : QString();
      }
      review_.append(std::move(entry));
    }
    co_return toUpload;
  }

  QCoro::Task<void> storeReview() {
    const QString id = d_.backup.id;
    // The old list has to be read before it is overwritten, as it decides whether the user is told
    // again.
    const QList<ReviewItem> stored = co_await d_.runStore->pendingReview(id);
    QSet<QString> previous;
    for (const ReviewItem& item : stored) previous.insert(item.itemKey);
    co_await d_.runStore->savePendingReview(id, review_);
    QSet<QString> current;
    for (const ReviewItem& item : review_) current.insert(item.itemKey);
    // The list is saved in any case, but a notice appears only when the set of keys is not empty
    // and differs from the last one. The same files therefore do not cause a notice at every run.
    if (current.isEmpty() || current == previous) co_return;
    co_await notify(QStringLiteral("Some backed-up files were deleted on your Larkspen"),
                    QString::number(review_.size()) + QStringLiteral(" from ") + label() +
                        QStringLiteral(". Choose whether to back them up again."),
                    LocalNotificationChannel::backupReview,
                    QStringLiteral("/backups/") + id + QStringLiteral("/review"));
  }

  // None when the destination's free space is not known.
  QCoro::Task<std::optional<qint64>> shortfall(qint64 needed) {
    const QList<StorageDrive> drives = co_await d_.getDrives();
    for (const StorageDrive& drive : drives) {
      if (drive.id != d_.backup.driveId) continue;
      if (drive.unreadable) co_return std::nullopt;
      const qint64 free = drive.totalBytes - drive.usedBytes;
      co_return needed > free ? needed - free : 0;
    }
    co_return std::nullopt;
  }

  // ---- uploads

  QCoro::Task<void> upload(const Item& item) {
    const QString folderId = co_await folderFor(item.folderPath);
    // Asked only when this run has not numbered the asset yet and its still was stored before. A
    // still uploaded in this run has left its number in numbers_ if it needed one.
    if (!numbers_.contains(item.assetKey) && !item.isStill && stillsPresent_.contains(item.assetKey))
      co_await followStill(folderId, item);
    qint64 n = numbers_.value(item.assetKey, 1);
    // Built from backup, item and checksum but not from the name, so it stays the same while the
    // loop tries other names. Changed content gives a different key.
    const QString key =
        QStringLiteral("pb:") + d_.backup.id + QLatin1Char(':') + item.key + QLatin1Char(':') + item.sum;
    for (;;) {
      const QString name = n == 1 ? item.name : numberedName(item.name, n);
      bool conflict = false;
      try {
        qint64 size = item.bytes;
        // The upload needs a size in advance, so a part without one is read through once just to
        // count it, then opened again for sending.
        if (!item.sizeKnown) size = co_await measure(item);
        UploadSource source =
            UploadSource::fromSequential(size, [open = opener(item)]() -> std::unique_ptr<ChunkStream> {
              return std::make_unique<OpenOnFirstRead>(open);
            });
        const FileEntry stored = co_await d_.files->upload(key, name, folderId, std::move(source));
        // Kept for the other parts of the asset: if the still became "IMG_1 (2).jpg", its video
        // starts at 2 as well. Number 1 is the default and needs no entry.
        if (n > 1) numbers_.insert(item.assetKey, n);
        ++uploaded_;
        RecordItem record;
        record.itemKey = item.key;
        record.checksum = item.sum;
        record.name = stored.name;
        record.sizeBytes = stored.sizeBytes;
        record.fileId = stored.id;
        pending_.append(std::move(record));
        co_return;
      } catch (const AssetNotFound&) {
        // The source vanished after the check. The item is skipped without a record and is not
        // counted as uploaded.
        co_return;
      } catch (const AssetUnreadable&) {
        co_return;
      } catch (const ApiException& e) {
        if (e.code() != QLatin1String("CONFLICT_NAME_EXISTS")) throw;
        conflict = true;
      }
      // Every conflict names a taken file, and a folder holds finitely many.
      if (conflict) ++n;
    }
  }

  QCoro::Task<qint64> measure(const Item& item) {
    QCoro::Task<std::unique_ptr<ChunkStream>> opening = opener(item)();
    std::unique_ptr<ChunkStream> stream = co_await std::move(opening);
    qint64 total = 0;
    for (;;) {
      std::optional<QByteArray> chunk = co_await stream->next();
      if (!chunk) break;
      total += chunk->size();
    }
    co_return total;
  }

  // Every entry of a folder, page by page.
  QCoro::Task<QList<FileEntry>> listAll(QString folderId) {
    QList<FileEntry> entries;
    for (int page = 0;; ++page) {
      const FileListPage listed = co_await d_.files->list(folderId, page);
      entries.append(listed.files);
      if (!listed.hasMore) break;
    }
    co_return entries;
  }

  // A companion part whose still was backed up earlier takes the still's number.
  QCoro::Task<void> followStill(QString folderId, const Item& item) {
    if (!item.stillName) co_return;
    const QList<FileEntry> entries = co_await listAll(folderId);
    QSet<QString> names;
    for (const FileEntry& entry : entries) names.insert(entry.name);
    // With three names in the folder, 2, 3 and 4 are tried and the lowest match wins. If none
    // matches, no number is stored and the upload begins with the plain name.
    for (qint64 n = 2; n <= names.size() + 1; ++n) {
      if (names.contains(numberedName(*item.stillName, n))) {
        numbers_.insert(item.assetKey, n);
        co_return;
      }
    }
  }

  // Returns the id for a relative path, creating missing levels from the top down. For "a/b" the
  // cache holds the keys "", "a" and "a/b", the empty one being the target, so later files in the
  // same folder need no listing.
  QCoro::Task<QString> folderFor(QString path) {
    if (!folderIds_.contains(QString())) {
      const QString target = co_await targetFolder();
      folderIds_.insert(QString(), target);
    }
    QString current = folderIds_.value(QString());
    if (path.isEmpty()) co_return current;
    QString sofar;
    for (const QString& segment : path.split(QLatin1Char('/'))) {
      sofar = sofar.isEmpty() ? segment : sofar + QLatin1Char('/') + segment;
      if (!folderIds_.contains(sofar)) {
        const QString made = co_await folderIn(current, segment);
        folderIds_.insert(sofar, made);
      }
      current = folderIds_.value(sofar);
    }
    co_return current;
  }

  QCoro::Task<QString> targetFolder() {
    if (!d_.backup.targetFolderId) throw DestinationGone{};
    const QString id = *d_.backup.targetFolderId;
    bool gone = false;
    try {
      // Only a probe: the listing is thrown away, and what matters is whether it fails with a
      // not-found code. Other API errors are passed on, so a network fault is not taken for a
      // removed folder.
      co_await d_.files->list(id, 0);
    } catch (const ApiException& e) {
      if (!e.code().startsWith(QLatin1String("NOT_FOUND"))) throw;
      gone = true;
    }
    if (gone) throw DestinationGone{};
    co_return id;
  }

  // An existing folder of exactly this name is reused, and mkdir is reached only after the last
  // page. A file of that name does not count as a match.
  QCoro::Task<QString> folderIn(QString parentId, QString name) {
    for (int page = 0;; ++page) {
      const FileListPage listed = co_await d_.files->list(parentId, page);
      for (const FileEntry& entry : listed.files)
        if (entry.isFolder() && entry.name == name) co_return QString(entry.id);
      if (!listed.hasMore) break;
    }
    const FileEntry made = co_await d_.files->mkdir(parentId, name);
    co_return QString(made.id);
  }

  // Sends the queued records and does nothing when there are none. The normal end and the
  // permission and space stops call it before they set a state.
  QCoro::Task<void> flush() {
    if (pending_.isEmpty()) co_return;
    QList<RecordItem> copy = pending_;
    pending_.clear();
    const QString id = d_.backup.id;
    co_await d_.repository->record(id, std::move(copy));
  }

  // ---- stops

  QCoro::Task<RunResult> finish(RunOutcome outcome) {
    QString state = QStringLiteral("idle");
    if (outcome == RunOutcome::needsAnswer) state = QStringLiteral("needs_answer");
    if (outcome == RunOutcome::pausedForSpace) state = QStringLiteral("paused_space");
    if (outcome == RunOutcome::needsPermission) state = QStringLiteral("needs_permission");
    co_await setState(state);
    if (outcome == RunOutcome::completed && uploaded_ > 0)
      co_await summary(QStringLiteral("Backed up %1 %2 from ")
                               .arg(uploaded_)
                               .arg(uploaded_ == 1 ? QStringLiteral("file") : QStringLiteral("files")) +
                           label(),
                       QStringLiteral("Everything new is now on ") + d_.backup.driveName + QLatin1Char('.'));
    co_return RunResult{outcome, {}};
  }

  QCoro::Task<RunResult> permissionStop() {
    co_await flush();
    co_await summary(QStringLiteral("Backup needs permission"), QStringLiteral("Allow Larkspen to read ") + label() +
                                                                    QStringLiteral(" on this phone to continue."));
    RunResult result = co_await finish(RunOutcome::needsPermission);
    co_return result;
  }

  // Without an amount the text merely says that more space is needed. Records are flushed first,
  // so files uploaded before the pause are still reported.
  QCoro::Task<RunResult> paused(std::optional<qint64> amount) {
    co_await flush();
    const QString body = amount ? QStringLiteral("Backing up ") + label() + QStringLiteral(" needs about ") +
                                      formatBytes(*amount) + QStringLiteral(" more on ") + d_.backup.driveName +
                                      QLatin1Char('.')
                                : QStringLiteral("Backing up ") + label() + QStringLiteral(" needs more space on ") +
                                      d_.backup.driveName + QLatin1Char('.');
    co_await summary(QStringLiteral("Backup paused"), body);
    RunResult result = co_await finish(RunOutcome::pausedForSpace);
    co_return result;
  }

  QCoro::Task<RunResult> pausedUnreadable() {
    co_await flush();
    co_await summary(QStringLiteral("Backup paused"), QStringLiteral("Can't read free space on ") +
                                                          d_.backup.driveName + QStringLiteral(", so ") + label() +
                                                          QStringLiteral(" was not started."));
    co_await setState(QStringLiteral("paused_space"));
    co_return RunResult{RunOutcome::pausedForSpace, {}};
  }

  QCoro::Task<RunResult> destinationMissing() {
    // Records for a destination that is gone are dropped instead of sent.
    pending_.clear();
    co_await summary(QStringLiteral("The folder for ") + label() + QStringLiteral(" was removed on the NAS"),
                     QStringLiteral("Open Larkspen to choose where to back up."));
    if (started_) {
      const QString id = d_.backup.id;
      // An empty check only asks about the destination. The state goes back to idle just when the
      // repository still knows it; otherwise the state is left alone.
      const CheckResult answer = co_await d_.repository->check(id, {});
      if (!answer.destinationMissing) co_await setState(QStringLiteral("idle"));
    }
    co_return RunResult{RunOutcome::destinationMissing, {}};
  }

  QCoro::Task<RunResult> waitForWifi() {
    // The state and notice are written only on entering the waiting state, so repeated attempts
    // without Wi-Fi do not notify each time.
    if (d_.backup.state != BackupRowState::waitingForWifi) {
      co_await setState(QStringLiteral("waiting_wifi"));
      co_await summary(
          QStringLiteral("Waiting for Wi-Fi"),
          QStringLiteral("Backing up ") + label() + QStringLiteral(" continues when this phone is on Wi-Fi."));
    }
    co_return RunResult{RunOutcome::waitingForWifi, {}};
  }

  QCoro::Task<RunResult> needsForeground() {
    if (d_.backup.state != BackupRowState::needsForeground) co_await setState(QStringLiteral("needs_foreground"));
    co_return RunResult{RunOutcome::needsForeground, {}};
  }

  // Ends a run that threw. Before it was marked as running there is no state to undo: network
  // trouble becomes a result and other errors go to the caller of runPhoneBackup. Afterwards the
  // state is set to idle and the error is reported in the result.
  QCoro::Task<RunResult> closeOut(std::exception_ptr error) {
    const bool network = isNetworkError(error);
    if (!started_) {
      if (network) co_return RunResult{RunOutcome::nasUnreachable, {}};
      std::rethrow_exception(error);
    }
    if (network) {
      // The reset is still attempted, since the connection may have returned. An API error from it
      // is ignored, so the outcome stays unreachable.
      try {
        co_await setState(QStringLiteral("idle"));
      } catch (const ApiException&) {
        // The NAS is out of reach anyway.
      }
      co_return RunResult{RunOutcome::nasUnreachable, {}};
    }
    co_await summary(QStringLiteral("Backup of ") + label() + QStringLiteral(" stopped"),
                     QStringLiteral("Something went wrong. Larkspen will try again at the next run."));
    co_await setState(QStringLiteral("idle"));
    co_return RunResult{RunOutcome::failed, error};
  }

  // ---- helpers

  QCoro::Task<void> setState(QString state) {
    const QString id = d_.backup.id;
    co_await d_.repository->setState(id, std::move(state));
  }

  QCoro::Task<void> summary(QString title, QString body) {
    co_await notify(std::move(title), std::move(body), LocalNotificationChannel::phoneBackupResults,
                    QStringLiteral("/backups/") + d_.backup.id);
  }

  // A notice that cannot be shown never fails the run.
  QCoro::Task<void> notify(QString title, QString body, LocalNotificationChannel channel, QString route) {
    try {
      co_await d_.notifier->show(std::move(title), std::move(body), channel, std::move(route));
    } catch (...) {
      // Called inside the handler, while the exception is still the current one. What it does not
      // rethrow is dropped here.
      rethrowIfProgrammingError(QString::fromLatin1(kComponent));
    }
  }

  QString label() const { return d_.labelFor(d_.backup.source.sourceId); }

  RunDeps d_;
  // Finished uploads of this run, used only for the summary text.
  qint64 uploaded_ = 0;
  QList<ReviewItem> review_;
  bool started_ = false;
  QList<RecordItem> pending_;
  // Relative folder path to folder id, valid for this run only.
  QHash<QString, QString> folderIds_;
  // Asset key to name number, with entries only for numbers above 1.
  QHash<QString, qint64> numbers_;
  QSet<QString> stillsPresent_;
};

}  // namespace

// Puts the number before the last extension: "a.tar.gz" with 2 becomes "a.tar (2).gz". A name
// without a dot, or with its only dot in front such as ".nomedia", gets the number at the end.
QString numberedName(const QString& name, qint64 n) {
  const QString suffix = QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0) return name + suffix;
  return name.left(dot) + suffix + name.mid(dot);
}

QCoro::Task<RunResult> runPhoneBackup(RunDeps deps) {
  // Held in this coroutine's frame until execute has finished, so the members outlast each
  // suspended step.
  auto run = std::make_unique<Run>(std::move(deps));
  RunResult result = co_await run->execute();
  co_return result;
}

}  // namespace lk
