/*
 * Turns calls on the NAS's encryption API into HTTP requests and parses the JSON answers into
 * models. The key, recovery and folder calls take a client from client() as they send and hand it
 * to nasFetch with the request; uploads go through uploader() instead. The object keeps no keys or
 * answers between calls, only its providers, so a change of the active NAS takes effect with the
 * next call.
 */
#include "features/e2ee/e2ee_repository.h"

#include <utility>

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_client.h"
#include "core/utils/json/ordered_json.h"
#include "features/files/upload/uploader.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

const QString& keysPath() {
  static const QString path = QStringLiteral("/api/v1/e2ee/keys");
  return path;
}

const QString& recoveryPath() {
  static const QString path = QStringLiteral("/api/v1/e2ee/recovery");
  return path;
}

HttpBody jsonBody(const OrderedJson& body) { return HttpBody::fromBytes(body.toText(), "application/json"); }

ApiException notConnected() {
  return ApiException(QString::fromLatin1(api_codes::kNotConnected),
                      QString::fromLatin1(api_codes::kNotConnectedMessage));
}

}  // namespace

// The provider may be unset as well as answer null, and both end as the same exception. The
// returned pointer shares ownership, so a client replaced during a request lives on until that
// request lets go of it.
std::shared_ptr<HttpClient> E2eeRepository::client() const {
  std::shared_ptr<HttpClient> client = client_ ? client_() : nullptr;
  if (!client) throw notConnected();
  return client;
}

// A named NAS without an uploader is an error and never falls back to the active one, which would
// send the file to the wrong NAS. The reference is not owned: the uploader has to outlive the
// upload started on it.
Uploader& E2eeRepository::uploader(const std::optional<QString>& nasId) const {
  Uploader* found = nullptr;
  if (nasId) {
    if (uploaderFor_) found = uploaderFor_(*nasId);
  } else if (activeUploader_) {
    found = activeUploader_();
  }
  if (!found) throw notConnected();
  return *found;
}

QCoro::Task<std::optional<WrappedKeys>> E2eeRepository::getKeys() {
  HttpRequest request = HttpRequest::get(keysPath());
  std::optional<HttpResponse> response;
  try {
    HttpResponse answered = co_await nasFetch(client(), std::move(request));
    response = std::move(answered);
  } catch (const ApiException& error) {
    // The code decides, not the HTTP status: a 404 with NOT_FOUND_FILE is thrown on. Reading any
    // failure as none would let commitSetup go on to store a new master key over an existing one.
    if (error.code() != QLatin1String("NOT_FOUND_E2EE_KEYS")) throw;
  }
  if (!response) co_return std::nullopt;
  co_return WrappedKeys::fromJson(nasJsonBody(*response));
}

// Does not look for an existing record, so a first set-up has to call getKeys before it. The
// result is the record as the NAS answered it, not the argument.
QCoro::Task<WrappedKeys> E2eeRepository::putKeys(WrappedKeys keys) {
  HttpRequest request = HttpRequest::put(keysPath(), HttpBody::fromJson(keys.toJson()));
  const HttpResponse response = co_await nasFetch(client(), std::move(request));
  co_return WrappedKeys::fromJson(nasJsonBody(response));
}

QCoro::Task<RecoveryStatus> E2eeRepository::getRecovery() {
  HttpRequest request = HttpRequest::get(recoveryPath());
  const HttpResponse response = co_await nasFetch(client(), std::move(request));
  co_return RecoveryStatus::fromJson(nasJsonBody(response));
}

QCoro::Task<void> E2eeRepository::putRecovery(QString escrowId, QString rkNas, QString wrappedMasterKey) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("escrow_id"), std::move(escrowId));
  body.insert(key("rk_nas"), std::move(rkNas));
  body.insert(key("wrapped_master_key"), std::move(wrappedMasterKey));
  HttpRequest request = HttpRequest::put(recoveryPath(), jsonBody(body));
  co_await nasFetch(client(), std::move(request));
}

QCoro::Task<void> E2eeRepository::deleteRecovery() {
  HttpRequest request = HttpRequest::deleteRequest(recoveryPath());
  co_await nasFetch(client(), std::move(request));
}

QCoro::Task<RecoveryRelease> E2eeRepository::release(QString reauthToken) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("reauth_token"), std::move(reauthToken));
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/e2ee/recovery/release"), jsonBody(body));
  const HttpResponse response = co_await nasFetch(client(), std::move(request));
  co_return RecoveryRelease::fromJson(nasJsonBody(response));
}

QCoro::Task<FileEntry> E2eeRepository::createRootFolder(FolderKeyMeta meta, QString parentId) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("parent_id"), std::move(parentId));
  // The key is raw bytes and needs encoding for JSON, while the sealed name is already text and
  // goes in unchanged.
  body.insert(key("wrapped_folder_key"), e2ee_base64::encode(meta.wrappedFolderKey));
  body.insert(key("sealed_name"), meta.sealedName);
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/e2ee/folders"), jsonBody(body));
  const HttpResponse response = co_await nasFetch(client(), std::move(request));
  co_return FileEntry::fromJson(nasJsonBody(response));
}

QCoro::Task<FileEntry> E2eeRepository::mkdirInherit(QString parentId, QString sealedName, QByteArray wrappedFolderKey) {
  OrderedJson body = OrderedJson::object();
  body.insert(key("parent_id"), std::move(parentId));
  // The sealed name travels in the ordinary name field here, so the caller must seal it first: a
  // plain name would be sent as it is.
  body.insert(key("name"), std::move(sealedName));
  body.insert(key("wrapped_folder_key"), e2ee_base64::encode(wrappedFolderKey));
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/files/mkdir"), jsonBody(body));
  const HttpResponse response = co_await nasFetch(client(), std::move(request));
  co_return FileEntry::fromJson(nasJsonBody(response));
}

// Base64 is applied twice: the key is base64 text inside the JSON, and the JSON is encoded again
// so that its quotes and braces never appear in the header value.
QByteArray E2eeRepository::metaHeader(const QString& wrappedFileKeyBase64) {
  OrderedJson meta = OrderedJson::object();
  meta.insert(key("wrapped_file_key"), wrappedFileKeyBase64);
  return meta.toText().toBase64();
}

QCoro::Task<FileEntry> E2eeRepository::uploadInherit(QString uploadId, std::optional<QString> nasId,
                                                     UploadRun::ProgressCallback progress,
                                                     UploadRun::StatusCallback status, QString parentId,
                                                     QString sealedName, UploadSource source,
                                                     QByteArray wrappedFileKey) {
  const QString wrapped = e2ee_base64::encode(wrappedFileKey);
  Uploader& target = uploader(nasId);
  UploadRequest request;
  request.idempotencyKey = std::move(uploadId);
  request.fileName = std::move(sealedName);
  request.parentId = std::move(parentId);
  request.mimeType = QStringLiteral("application/octet-stream");
  // The uploader sends the field only with a session and the header only with a
  // single request: each upload carries the key once.
  request.extraSessionFields.insert(key("e2ee_wrapped_file_key"), wrapped);
  request.extraHeaders.set("X-E2EE-Meta", metaHeader(wrapped));
  request.progress = std::move(progress);
  request.status = std::move(status);
  auto upload = target.upload(std::move(request), std::move(source));
  FileEntry entry = co_await std::move(upload);
  co_return entry;
}

}  // namespace lk
