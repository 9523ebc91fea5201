#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/http/http_client.h"
#include "core/network/offline_queue.h"
#include "core/utils/timer_source.h"
#include "features/files/handoff_links.h"
#include "features/files/upload/upload_run.h"
#include "features/files/upload/upload_source.h"

namespace lk {

class P2PClient;
class Uploader;

// The named extras of an upload.
struct FileUploadOptions {
  std::optional<QString> mimeType;
  // None: the active NAS.
  std::optional<QString> nasId;
  UploadRun::ProgressCallback onProgress;
  UploadRun::StatusCallback onStatus;
  // The version the caller last saw: the upload replaces it (and fails when the NAS
  // holds another).
  std::optional<qint64> overwriteExpectedVersion;
};

// The client of the NAS file API. Calls with a NAS id go through that NAS's
// data-plane session (RUNTIME_NOT_CONNECTED before any request when it has none; the
// repository never opens one); calls without one go to the active NAS. NAS errors
// arrive as ApiException; a reply body that is absent where one is read is a
// JsonFormatError, and so is a file record without id (FileFormatError). An id goes
// into a path as one encoded segment; one that cannot ("", ".", "..") fails as
// VALIDATION_FILE_ID before any request. Holds no state beyond its collaborators;
// calls may overlap freely, and a call in flight no longer needs the repository.
class FilesRepository : public OfflineFileOps {
public:
  using ClientProvider = std::function<std::shared_ptr<HttpClient>()>;
  // The uploader of a NAS (none: the active NAS's).
  using UploaderSupplier = std::function<Uploader&(const std::optional<QString>& nasId)>;
  // The connection manager's progress hook: confirmed traffic on that request URI.
  using ReceivedBytesHook = std::function<void(const QString& uri)>;
  using P2PGetter = std::function<std::shared_ptr<P2PClient>()>;
  // The client of a NAS's existing data-plane session, none without one.
  using SessionLookup = std::function<std::shared_ptr<HttpClient>(const QString& nasId)>;

  struct Options {
    ReceivedBytesHook receivedBytes;             // none: downloads report no progress
    P2PGetter p2p;                               // none: hand-off links only on direct routes
    SessionLookup sessionDio;                    // none: every NAS id is not connected
    std::shared_ptr<HandoffLinks> handoffLinks;  // none: every hand-off is HANDOFF_INVALID
  };

  // client: the active NAS's client, asked at each call. The timers run browse's
  // retry pauses and the download progress throttle.
  FilesRepository(ClientProvider client, UploaderSupplier uploader, TimerSource& timers, Options options = {});
  ~FilesRepository() override;

  // One page of a folder (50 entries from page × 50, sorted by name).
  QCoro::Task<FileListPage> list(QString folderId, int page = 0, std::optional<QString> nasId = {});
  // The active NAS's most recent entries over every folder (at most 8).
  QCoro::Task<QList<FileEntry>> listAll();
  QCoro::Task<FileEntry> get(QString id, std::optional<QString> nasId = {});
  // The top folder of a drive (none: the NAS's default drive).
  QCoro::Task<FileEntry> root(std::optional<QString> driveId = {}, std::optional<QString> nasId = {});
  // A drive's top folder and first page; up to 3 attempts (300 and 600 ms apart)
  // unless the failure is one a repeat cannot mend.
  QCoro::Task<DriveBrowse> browse(std::optional<QString> driveId, std::optional<QString> nasId = {});
  // At most 50 hits, within a folder when one is given.
  QCoro::Task<QList<FileEntry>> search(QString query, std::optional<QString> folderId = {});
  QCoro::Task<FileEntry> mkdir(QString parentId, QString name);
  QCoro::Task<void> rename(QString id, QString name, qint64 expectedVersion) override;
  QCoro::Task<void> copy(QStringList ids, QString destId) override;
  QCoro::Task<void> move(QStringList ids, QString destId) override;
  // `delete` of the file API.
  QCoro::Task<void> deleteFiles(QStringList ids) override;
  QCoro::Task<QList<FileVersion>> listVersions(QString id);
  QCoro::Task<void> restoreVersion(QString id, qint64 versionNumber);
  // The file's bytes as they arrive, never buffered whole: the network is read only
  // as the caller takes chunks. range goes out unchanged as the Range header.
  QCoro::Task<std::unique_ptr<ChunkStream>> download(QString id, std::optional<QString> range = {},
                                                     std::optional<QString> nasId = {});
  // Through the uploader of the NAS; its failures pass unchanged.
  QCoro::Task<FileEntry> upload(QString idempotencyKey, QString name, QString parentId, UploadSource source,
                                FileUploadOptions options = {});
  // A short-lived link to the file; HANDOFF_INVALID when none can be made.
  QCoro::Task<HandoffUrl> handoff(QString id, std::optional<QString> nasId = {});

  // The offline queue's replay of a folder creation (mkdir, result dropped).
  QCoro::Task<void> createFolder(QString parentId, QString name) override;

private:
  std::shared_ptr<HttpClient> clientFor(const std::optional<QString>& nasId) const;

  ClientProvider client_;
  UploaderSupplier uploader_;
  TimerSource& timers_;
  Options options_;
};

// The offline queue's replay target over whichever repository is current (the graph
// rebuilds it with its client); none current fails as RUNTIME_NOT_CONNECTED.
std::shared_ptr<OfflineFileOps> makeOfflineFileOps(std::function<std::shared_ptr<FilesRepository>()> current);

}  // namespace lk
