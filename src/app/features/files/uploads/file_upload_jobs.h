#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "core/utils/timer_source.h"
#include "features/files/upload/uploader.h"
#include "features/files/uploads/encrypted_upload.h"
#include "features/files/uploads/upload_job.h"

namespace lk {

// The file browser's upload jobs: one row per picked or dropped file, uploaded into
// the folder open when it was picked, on the NAS active then. A failed row can be
// retried (a plain upload resumes its NAS session under the same key) or dismissed
// (its session is abandoned); a finished row goes 4 s after the folder reload.
// The browser that owns it hands in what it knows through Deps and keeps the
// published rows in its state.
class FileUploadJobs {
public:
  static constexpr qint64 kClearDelayMs = 4000;

  // All must be set but pickFiles (no picker: picking does nothing), uploaderFor (no
  // abandons) and encrypted.
  struct Deps {
    // The browser at the time of a pick: the open folder's id, the entry the state
    // holds for it (or none), and whether that folder may be written.
    std::function<QString()> currentFolderId;
    std::function<std::optional<FileEntry>()> currentFolderEntry;
    std::function<bool()> canWrite;
    // The device id of the connection manager's current profile, or none.
    std::function<std::optional<QString>()> activeNasId;
    // The browser's reload of its current folder, awaited after a success.
    std::function<QCoro::Task<void>()> refreshFolder;
    // Every change of the rows (the browser state's `uploads`).
    std::function<void(const QList<UploadJob>&)> publish;
    // The multi-file picker: the chosen files' paths, empty when cancelled.
    std::function<QCoro::Task<QStringList>()> pickFiles;
    // The files repository's upload (no NAS id: the active NAS's uploader).
    std::function<QCoro::Task<FileEntry>(std::optional<QString> nasId, UploadRequest request, UploadSource source)>
        upload;
    // The uploader of a NAS device id (the empty id without a profile), for abandons.
    std::function<Uploader&(const QString& nasId)> uploaderFor;
    // Uploads into encrypted folders; none: they fail like any local error.
    std::shared_ptr<EncryptedUploads> encrypted;
    // Clears finished rows and runs the rates' clocks.
    TimerSource* timers = nullptr;
  };

  explicit FileUploadJobs(Deps deps);
  ~FileUploadJobs();
  FileUploadJobs(const FileUploadJobs&) = delete;
  FileUploadJobs& operator=(const FileUploadJobs&) = delete;

  const QList<UploadJob>& jobs() const { return jobs_; }

  // Lets the user pick files and uploads them; nothing in a folder that may not be
  // written, or when the picker is cancelled.
  QCoro::Task<void> pickAndUpload();
  // One job per file, all running at once; completes when all have ended. Failures
  // end as failed rows, never as an exception.
  QCoro::Task<void> uploadFiles(QList<PickedUpload> files);
  // Runs a job again (the plain upload resumes; an encrypted one starts from 0).
  QCoro::Task<void> retryUpload(QString id);
  // Removes the row and abandons its upload, unless it is done.
  void dismissUpload(const QString& id);

  // The key of a job's plain upload ("up:" + 16 hex digits), for tests and logs.
  std::optional<QString> idempotencyKeyOf(const QString& id) const;

  // The error table of the upload panel.
  static QString uploadErrorMessage(const std::exception_ptr& error);
  // A picked or dropped file from disk: the last segment of its path, its length now,
  // its bytes read on demand and its MIME type; none when it cannot be opened.
  static std::optional<PickedUpload> pickedFromFile(const QString& path);
  // The MIME type of a local file, by name and then content; none when unknown.
  static std::optional<QString> mimeTypeOfFile(const QString& path);

private:
  struct Pending {
    PickedUpload picked;
    std::optional<QString> nasId;
    QString folderId;
    std::optional<FileEntry> folderEntry;
    QString key;
    std::optional<QString> abandonKey;
    bool encrypted() const { return folderEntry && folderEntry->encrypted(); }
  };
  struct Patch {
    std::optional<double> fraction;
    std::optional<UploadJobStatus> status;
    std::optional<QString> errorMessage;
  };

  QString newJob(PickedUpload file);
  QCoro::Task<void> uploadOne(QString id);
  QCoro::Task<FileEntry> sendPlain(QString id, std::shared_ptr<Pending> pending);
  QCoro::Task<FileEntry> sendEncrypted(QString id, std::shared_ptr<Pending> pending);
  void progress(const QString& id, double fraction);
  void onStatus(const QString& id, UploadStatus status);
  void patchJob(const QString& id, Patch patch);
  void scheduleClear(const QString& id);
  void removeJob(const QString& id);
  void abandon(const Pending& pending, const QString& key);
  bool dismissed(const QString& id) const { return !pending_.contains(id); }
  void publish();
  static QString randomId();

  Deps deps_;
  int counter_ = 0;
  QList<UploadJob> jobs_;
  std::map<QString, std::shared_ptr<Pending>> pending_;
  std::map<QString, std::unique_ptr<Timer>> clearTimers_;
  TaskScope scope_;
};

}  // namespace lk
