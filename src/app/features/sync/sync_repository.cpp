/*
 * Sends the sync requests to the NAS and turns the answers into the app's models. A call takes the
 * current client, builds a request under the common path, awaits nasFetch and, where the answer
 * matters, hands it to the sync_api readers. Nothing is cached between calls: the object holds
 * just the client provider and the time source. No exception is caught here, so failures reach the
 * caller.
 */
#include "features/sync/sync_repository.h"

#include <utility>

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_client.h"
#include "core/http/transfer_policy.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "core/utils/timer_source.h"

namespace lk {

namespace {

const QString kSync = QStringLiteral("/api/v1/sync");

// An id or hash of the NAS as one path segment; one that no encoding keeps a single
// segment fails before any request.
QString segmentOf(const QString& id) {
  if (!isPathSegment(id))
    throw ApiException(QStringLiteral("VALIDATION_ID"), QStringLiteral("This id cannot be sent to the NAS"));
  return pathSegment(id);
}

// The id is checked and encoded, but rest is appended as it stands, so it has to be a ready path
// that begins with a slash: "sf-1" with "/status" gives /api/v1/sync/folders/sf-1/status.
QString folderPath(const QString& syncFolderId, const QString& rest = QString()) {
  return kSync + QStringLiteral("/folders/") + segmentOf(syncFolderId) + rest;
}

HttpBody jsonBytes(QByteArray text) { return HttpBody::fromBytes(std::move(text), "application/json"); }

// The decoded answer when the client decoded it, else its bytes read here.
QJsonObject objectOf(const HttpResponse& response) {
  if (response.json.isObject()) return response.json.toObject();
  // A JSON null counts as an empty object. This test must come before the next one, which would
  // throw on null as it does on an array or a string. Only an undefined value, meaning that
  // nothing was decoded, leads to reading the body.
  if (response.json.isNull()) return {};
  if (!response.json.isUndefined()) throw JsonFormatError(QStringLiteral("the NAS answered without a JSON object"));
  return sync_api::answerObject(response.body);
}

}  // namespace

SyncRepository::SyncRepository(ClientProvider client, TimerSource& timers)
    : client_(std::move(client)), timers_(timers) {}

// The provider is asked on every call, so a changed client takes effect with the next request. The
// result is never null: a missing provider or client throws before anything is sent.
std::shared_ptr<HttpClient> SyncRepository::client() const {
  std::shared_ptr<HttpClient> client = client_ ? client_() : nullptr;
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return client;
}

QCoro::Task<QList<SyncFolder>> SyncRepository::folders() {
  auto http = client();
  HttpRequest request = HttpRequest::get(kSync + QStringLiteral("/folders"));
  const HttpResponse response = co_await nasFetch(std::move(http), std::move(request));
  co_return sync_api::foldersFromAnswer(objectOf(response));
}

QCoro::Task<SyncFolder> SyncRepository::enroll(QString folderFileId) {
  auto http = client();
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("folder_id"), folderFileId);
  HttpRequest request = HttpRequest::post(kSync + QStringLiteral("/folders"), jsonBytes(body.toText()));
  const HttpResponse response = co_await nasFetch(std::move(http), std::move(request));
  const SyncFolder folder = sync_api::folderFromJson(objectOf(response));
  // An answer that carries an id is enough. Otherwise the folder is looked up in a second request,
  // by the file id that was enrolled, and a list without it ends in the exception below.
  if (!folder.id.isEmpty()) co_return folder;
  const QList<SyncFolder> listed = co_await folders();
  for (const SyncFolder& one : listed)
    if (one.fileId == folderFileId) co_return SyncFolder(one);
  throw ApiException(QString::fromLatin1(api_codes::kSyncEnrollNotFound),
                     QString::fromLatin1(api_codes::kSyncEnrollNotFoundMessage), QString());
}

QCoro::Task<void> SyncRepository::unenroll(QString syncFolderId) {
  auto http = client();
  HttpRequest request = HttpRequest::deleteRequest(folderPath(syncFolderId));
  // The answer is dropped, so the caller learns of a failure only through an exception.
  co_await nasFetch(std::move(http), std::move(request));
}

QCoro::Task<SyncStatus> SyncRepository::status(QString syncFolderId) {
  auto http = client();
  HttpRequest request = HttpRequest::get(folderPath(syncFolderId, QStringLiteral("/status")));
  const HttpResponse response = co_await nasFetch(std::move(http), std::move(request));
  // The time comes from timers_ and is taken after the answer has arrived, so the wait for the NAS
  // is already included.
  co_return sync_api::statusFromAnswer(objectOf(response), CardTime::local(timers_.now()));
}

// The one index request behind indexWithEpoch(), index() and conflicts(), which read different
// parts of the same kind of answer. Each of them sends its own request, so results from two calls
// may reflect different moments on the NAS.
QCoro::Task<sync_api::IndexAnswer> SyncRepository::readIndex(QString syncFolderId) {
  auto http = client();
  HttpRequest request = HttpRequest::get(folderPath(syncFolderId, QStringLiteral("/index")));
  const HttpResponse response = co_await nasFetch(std::move(http), std::move(request));
  co_return sync_api::indexFromAnswer(objectOf(response));
}

QCoro::Task<SyncIndexResult> SyncRepository::indexWithEpoch(QString syncFolderId) {
  const sync_api::IndexAnswer answer = co_await readIndex(std::move(syncFolderId));
  co_return sync_api::indexResultOf(answer);
}

QCoro::Task<IndexMap> SyncRepository::index(QString syncFolderId) {
  const sync_api::IndexAnswer answer = co_await readIndex(std::move(syncFolderId));
  // Keeps the entries alone; a caller that needs the rest of the result uses indexWithEpoch().
  co_return sync_api::indexResultOf(answer).entries;
}

QCoro::Task<QList<SyncConflict>> SyncRepository::conflicts(QString syncFolderId) {
  const sync_api::IndexAnswer answer = co_await readIndex(std::move(syncFolderId));
  co_return sync_api::conflictsOf(answer, CardTime::local(timers_.now()));
}

// Sends the change and the references of its chunks, not their bytes; those go through
// uploadChunk().
QCoro::Task<SyncApplyResult> SyncRepository::applyChange(QString syncFolderId, SyncChange change,
                                                         QList<ChunkRef> chunks) {
  auto http = client();
  HttpRequest request = HttpRequest::post(folderPath(syncFolderId, QStringLiteral("/apply")),
                                          jsonBytes(sync_api::applyChangeBody(change, chunks)));
  const HttpResponse response = co_await nasFetch(std::move(http), std::move(request));
  co_return sync_api::applyResultFromAnswer(objectOf(response));
}

QCoro::Task<void> SyncRepository::resolveConflict(QString syncFolderId, SyncConflict conflict,
                                                  SyncConflictResolution resolution,
                                                  std::optional<QString> conflictCopyId) {
  std::optional<QByteArray> body = sync_api::resolveBody(conflict, resolution, conflictCopyId);
  // Without a body there is nothing to tell the NAS. The return comes before client(), so this
  // case succeeds even when not connected.
  if (!body) co_return;
  auto http = client();
  HttpRequest request =
      HttpRequest::post(folderPath(syncFolderId, QStringLiteral("/conflicts/resolve")), jsonBytes(std::move(*body)));
  co_await nasFetch(std::move(http), std::move(request));
}

QCoro::Task<QByteArray> SyncRepository::downloadChunk(QString syncFolderId, QString hash, QString nasFileId) {
  auto http = client();
  // The hash is part of the path and must pass segmentOf(), while the folder and file ids travel
  // as query values.
  HttpRequest request = HttpRequest::get(kSync + QStringLiteral("/chunks/") + segmentOf(hash));
  request.query = {{QStringLiteral("sync_folder_id"), syncFolderId}, {QStringLiteral("file_id"), nasFileId}};
  // Asks for raw bytes, since a chunk is file content and not a JSON answer.
  TransferPolicy::download().options(std::nullopt, ResponseType::bytes).applyTo(request);
  const HttpResponse response = co_await nasFetch(std::move(http), std::move(request));
  // response is const, so the body is copied; QByteArray shares its data, which keeps that cheap.
  co_return QByteArray(response.body);
}

// The hash is sent as given and not computed from the bytes here, so the caller must pass the one
// that belongs to them.
QCoro::Task<void> SyncRepository::uploadChunk(QString syncFolderId, QString hash, QByteArray bytes) {
  auto http = client();
  HttpRequest request = HttpRequest::post(kSync + QStringLiteral("/chunks"), HttpBody::fromBytes(std::move(bytes)));
  request.query = {{QStringLiteral("sync_folder_id"), syncFolderId}, {QStringLiteral("hash"), hash}};
  co_await nasFetch(std::move(http), std::move(request));
}

// The manifest is addressed by the file's id alone; no sync folder id is needed, unlike for the
// chunks it lists.
QCoro::Task<QList<ChunkRef>> SyncRepository::fileManifest(QString nasFileId) {
  auto http = client();
  HttpRequest request =
      HttpRequest::get(kSync + QStringLiteral("/files/") + segmentOf(nasFileId) + QStringLiteral("/manifest"));
  const HttpResponse response = co_await nasFetch(std::move(http), std::move(request));
  co_return sync_api::manifestFromAnswer(objectOf(response));
}

}  // namespace lk
