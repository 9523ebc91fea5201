#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_models.h"

namespace lk {

class FilesRepository;
class OfflineStore;
class TimerSource;

// The result of one upload attempt.
enum class UploadOutcome { uploaded, supersededByNewerEdit, failed, nasNeedsUpdate, conflicted, skipped };

// A conflict cannot be decided without the local file's modification time.
class MissingLocalMtimeException : public std::runtime_error {
public:
  explicit MissingLocalMtimeException(QString fileId);
  const QString& fileId() const { return fileId_; }
  // "MissingLocalMtimeException: no content mtime for file <id>, required to resolve a conflict"
  QString text() const;

private:
  QString fileId_;
};

// Uploads one edited row as an overwrite of the NAS version it started from; a stale
// version is retried as the winner when the local edit is newer, else the edit is
// saved beside the NAS file as a conflict copy. Every write first checks that the row
// still exists: a row removed meanwhile ends `skipped` and is never made again.
class OfflineUploadService {
public:
  static constexpr int kMaxAttempts = 120;
  static constexpr int kMaxCopyNumber = 120;

  using FilesProvider = std::function<std::shared_ptr<FilesRepository>()>;
  // (bytes sent, total bytes)
  using Progress = std::function<void(qint64 sent, qint64 total)>;
  using DebugLog = std::function<void(const QString& line)>;

  struct Deps {
    OfflineStore* store = nullptr;  // outlives the service
    FilesProvider files;            // the active NAS's file API, asked at each upload
    TimerSource* timers = nullptr;  // the clock of stamps and conflict names
    OfflineFileHasher hasher;       // empty: sha256OfFile
    DebugLog debug;                 // empty: the debug console
  };

  explicit OfflineUploadService(Deps deps);

  // Rows whose file is gone (and that hold an edit) are removed; `uploading` rows,
  // left by a run that stopped, go back to `edited` with their key.
  QCoro::Task<void> recoverInterruptedUploads();
  // One row; callers start with attempt 0. Throws MissingLocalMtimeException (the
  // row back to `edited` first).
  QCoro::Task<UploadOutcome> attemptUpload(OfflineEntry row, int attempt = 0, Progress progress = {});

  const DirtyCheckDeps& dirtyDeps() const { return dirty_; }

private:
  // Either an outcome or the row and attempt number to try again with.
  struct Step {
    std::optional<UploadOutcome> outcome;
    OfflineEntry retryRow;
    int retryAttempt = 0;
  };

  QCoro::Task<Step> attemptOnce(OfflineEntry row, int attempt, Progress progress);
  // The NAS's entry of a file; none when it cannot be read for a recoverable reason.
  QCoro::Task<std::optional<FileEntry>> nasEntryOf(QString fileId);
  QCoro::Task<Step> withoutBaseVersion(OfflineEntry row, int attempt, LocalFileFacts facts);
  QCoro::Task<Step> resolveConflict(OfflineEntry row, int attempt, LocalFileFacts facts);
  QCoro::Task<UploadOutcome> uploadConflictCopy(OfflineEntry row);
  QCoro::Task<UploadOutcome> backToEdited(OfflineEntry row, UploadOutcome outcome);
  QCoro::Task<bool> isGone(QString fileId);
  QString hash(const QString& path) const;
  void debug(const QString& line) const;

  Deps deps_;
  DirtyCheckDeps dirty_;
  // A drain whose owner went (the controller, the graph) ends at its next wait
  // instead of writing to a store that may be gone too.
  TaskScope scope_;
};

// A conflicted row goes back to clean and stale (the next pass fetches the NAS
// version; the edit is on the NAS as the conflict copy); any other row stays.
QCoro::Task<void> acknowledgeOfflineConflict(OfflineStore& store, OfflineEntry row);

}  // namespace lk
