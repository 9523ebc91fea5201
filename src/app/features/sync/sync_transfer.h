#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/http/recoverable_error.h"
#include "core/tray/sync_pairs.h"
#include "features/sync/local_folder_fs.h"
#include "features/sync/three_way_diff.h"
#include "features/sync/token_bucket.h"

namespace lk {

class FilesRepository;
class SelfWriteSet;
class SyncRepository;
class SyncThrottleStore;
class TimerSource;

// What a pull needs of a NAS file.
struct NasPullEntry {
  QString nasFileId;
  QString path;      // relative to the pair's root
  QString checksum;  // empty when unknown
};

// A transfer that failed; toString "SyncTransferException: " + message.
class SyncTransferException : public RecoverableError {
public:
  explicit SyncTransferException(QString message) : RecoverableError(message), message_(std::move(message)) {}
  const QString& message() const { return message_; }
  QString toString() const { return QStringLiteral("SyncTransferException: ") + message_; }

private:
  QString message_;
};

// The NAS refused an operation on a path with a "PERMISSION_" code.
class SyncPermissionDeniedException : public RecoverableError {
public:
  explicit SyncPermissionDeniedException(QString path)
      : RecoverableError(QStringLiteral("denied for ") + path), path_(std::move(path)) {}
  const QString& path() const { return path_; }
  QString toString() const { return QStringLiteral("SyncPermissionDeniedException: denied for ") + path_; }

private:
  QString path_;
};

// The text of a failure as the pair's error shows it (an ApiException's and the
// transfer exceptions' text forms, else what()).
QString syncErrorText(const std::exception_ptr& error);

// Carries one change of a pass across: a push announces the file's chunk list and
// uploads only the chunks the NAS still needs (at most 3 rounds); a pull downloads a
// NAS file's chunks one by one, checks each and the whole, and moves a temporary file
// ("<target>.sync-tmp") into place. Both run under the bandwidth limits read at the
// start of each transfer, with a bucket per pushed chunk and one per pull. The
// repositories are asked for at each call.
class SyncTransfer {
public:
  struct Deps {
    std::function<std::shared_ptr<SyncRepository>()> repository;
    std::function<std::shared_ptr<FilesRepository>()> files;  // mkdir and list of the active NAS
    SyncThrottleStore* throttle = nullptr;
    TimerSource* timers = nullptr;
    // The buckets' clock and wait; empty: the timers'.
    TokenBucket::Clock clock;
    TokenBucket::Wait wait;
  };

  explicit SyncTransfer(Deps deps);

  // Makes the NAS apply the change for the local file. Fails with
  // SyncTransferException, SyncPermissionDeniedException or the NAS's ApiException.
  QCoro::Task<void> pushChange(SyncPair pair, SyncChange change, QString localFile);
  // Writes the NAS file to the pair's root plus the path and registers the write.
  // expectedTarget: the target as the pass last saw it (none: absent); a target that
  // differs just before the rename is left alone and the pull fails.
  QCoro::Task<void> pullChange(SyncPair pair, NasPullEntry entry, std::shared_ptr<SelfWriteSet> writes,
                               std::optional<LocalFileStatus> expectedTarget);
  // Every folder above the file on the NAS below the pair's nasFolderId.
  QCoro::Task<void> ensureRemoteParents(SyncPair pair, QString relativePath);

private:
  QCoro::Task<QString> ensureChildFolder(QString parentId, QString name, QString pushedPath);
  TokenBucket bucket(qint64 kbps) const;
  std::shared_ptr<SyncRepository> repository() const;
  std::shared_ptr<FilesRepository> files() const;

  Deps deps_;
};

}  // namespace lk
