#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/files/upload/upload_source.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_models.h"

namespace lk {

class OfflineStore;
class TimerSource;

// The downloaded bytes of a file differ from the NAS's checksum.
class ChecksumMismatchException : public std::runtime_error {
public:
  explicit ChecksumMismatchException(QString fileId);
  const QString& fileId() const { return fileId_; }
  // "ChecksumMismatchException: checksum mismatch for file <id>"
  QString text() const { return QString::fromUtf8(what()); }

private:
  QString fileId_;
};

// A clean copy that the user edited after it was last checked: it stays as the user
// left it (the row is stored as edited) instead of being replaced or deleted.
class OfflineCopyEditedException : public std::runtime_error {
public:
  explicit OfflineCopyEditedException(const QString& fileId);
};

// A download that grew past the most a copy may take (the whole budget): a NAS that
// sends more than any copy may hold does not fill the disk.
class OfflineDownloadTooLargeException : public std::runtime_error {
public:
  OfflineDownloadTooLargeException(const QString& fileId, qint64 maxBytes);
};

// The operations on single cached copies of one NAS's cache folder,
// {root}/offline/{nas key}. Every deletion goes through the delete guard with the
// application-support folder as its root.
class OfflineCacheService {
public:
  using DownloadFn = std::function<QCoro::Task<std::unique_ptr<ChunkStream>>(QString fileId)>;
  using RootProvider = std::function<QCoro::Task<QString>()>;

  struct Deps {
    OfflineStore* store = nullptr;  // outlives the service
    DownloadFn download;            // the active NAS's FilesRepository::download
    QString nasKey;                 // offlineNasDeviceIdFromUrl of the NAS address
    RootProvider root;              // the current per-user root
    QString guardRoot;              // the application-support folder
    TimerSource* clock = nullptr;   // cachedAt, lastAccessAt and the stamps
    // The most bytes one download may bring (the budget); none: no bound of its own.
    std::optional<qint64> maxBytes;
    OfflineFileHasher hasher;  // the check of an existing copy; empty: sha256OfFile
    // Runs just before the finished download replaces the final copy (tests).
    std::function<void()> beforeRename;
  };

  explicit OfflineCacheService(Deps deps);

  // Downloads, verifies and records one file (hashing as the bytes arrive, never
  // holding the file); the row as stored. A failure leaves no partial file and the
  // row as it was, and is thrown (ChecksumMismatchException for other bytes than the
  // NAS's checksum). A copy the user edited since the last check is left alone: the
  // row comes back edited.
  QCoro::Task<OfflineEntry> cacheFile(OfflineEntry entry);
  // The local copy to open, or none. A clean copy at least as long as the row says is
  // touched; a missing or short one marks the row evicted (a short file stays).
  QCoro::Task<std::optional<QString>> cachedPathFor(QString fileId);
  // Deletes the local copy and marks the row evicted. A refused delete (or a copy
  // found edited, OfflineCopyEditedException) leaves the row and is thrown.
  QCoro::Task<void> evict(OfflineEntry entry);
  // Deletes the leftover partial downloads of this folder (not its sub-folders).
  QCoro::Task<void> purgeParts();

  const QString& nasKey() const { return deps_.nasKey; }

private:
  QCoro::Task<QString> folder();
  DirtyCheckDeps dirtyDeps() const { return DirtyCheckDeps{deps_.clock, deps_.hasher}; }

  Deps deps_;
  TaskScope scope_;
};

}  // namespace lk
