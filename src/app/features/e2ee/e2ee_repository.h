#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "features/e2ee/e2ee_api_models.h"
#include "features/e2ee/e2ee_models.h"
#include "features/files/upload/upload_run.h"
#include "features/files/upload/upload_source.h"

namespace lk {

class HttpClient;
class Uploader;

// The NAS's end-to-end encryption API over the active NAS's client, asked at each
// call: the key record, the NAS half of phone recovery and its release, encrypted
// folders, and uploads into them through the NAS's resumable uploader. Failures of
// the client arrive as ApiException (no client: RUNTIME_NOT_CONNECTED); an answer of
// the wrong shape as JsonFormatError.
class E2eeRepository {
public:
  using ClientProvider = std::function<std::shared_ptr<HttpClient>()>;
  // The active NAS's uploader, and the uploader of a NAS by its id; null: none now.
  using ActiveUploader = std::function<Uploader*()>;
  using UploaderFor = std::function<Uploader*(const QString& nasId)>;

  E2eeRepository(ClientProvider client, ActiveUploader activeUploader, UploaderFor uploaderFor)
      : client_(std::move(client)), activeUploader_(std::move(activeUploader)), uploaderFor_(std::move(uploaderFor)) {}

  // None when the NAS answers NOT_FOUND_E2EE_KEYS (encryption never set up).
  QCoro::Task<std::optional<WrappedKeys>> getKeys();
  // Sends the four keys of the record, never "created_at".
  QCoro::Task<WrappedKeys> putKeys(WrappedKeys keys);
  QCoro::Task<RecoveryStatus> getRecovery();
  // The texts are standard base64.
  QCoro::Task<void> putRecovery(QString escrowId, QString rkNas, QString wrappedMasterKey);
  QCoro::Task<void> deleteRecovery();
  // reauthToken: a cloud ID token taken right after a phone confirmation.
  QCoro::Task<RecoveryRelease> release(QString reauthToken);
  QCoro::Task<FileEntry> createRootFolder(FolderKeyMeta meta, QString parentId);
  QCoro::Task<FileEntry> mkdirInherit(QString parentId, QString sealedName, QByteArray wrappedFolderKey);
  // Uploads sealed content under its sealed name; the wrapped file key goes once, in
  // the form the uploader's path takes (a header of a single request, a field of the
  // body that opens a session). nasId none: the active NAS.
  QCoro::Task<FileEntry> uploadInherit(QString uploadId, std::optional<QString> nasId,
                                       UploadRun::ProgressCallback progress, UploadRun::StatusCallback status,
                                       QString parentId, QString sealedName, UploadSource source,
                                       QByteArray wrappedFileKey);

  // The value of "X-E2EE-Meta" for a wrapped file key given as base64 text.
  static QByteArray metaHeader(const QString& wrappedFileKeyBase64);

private:
  std::shared_ptr<HttpClient> client() const;
  Uploader& uploader(const std::optional<QString>& nasId) const;

  ClientProvider client_;
  ActiveUploader activeUploader_;
  UploaderFor uploaderFor_;
};

}  // namespace lk
