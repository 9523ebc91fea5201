/*
 * Turns each backup operation into an HTTP request under one base path and its JSON answer into a
 * typed value. A method first builds its request, which is where a bad id throws, and then awaits
 * fetchObject when it needs the answer, or send directly when it does not. Both routes meet in
 * send, which looks up the client for that request, so the repository itself owns no connection.
 * Body text comes from backup_wire, and so do the list readers; single records are read by their
 * own fromJson. The methods are coroutines, so what they throw reaches the caller when the task is
 * awaited.
 */
#include "features/phone_backup/phone_backup_repository.h"

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_client.h"

namespace lk {

namespace {

// No trailing slash: backupPath and the fixed endpoints add their own.
const QString kBase = QStringLiteral("/api/v1/phone-backups");

// A backup id from the NAS as one segment, so that "/", "?" or "#" in it cannot
// reach another endpoint.
QString backupPath(const QString& id, const QString& rest = QString()) {
  // Checked on the raw id, because percent-encoding leaves "." and ".." as they are and they would
  // still climb to another path.
  if (!isPathSegment(id))
    throw ApiException(QStringLiteral("VALIDATION_BACKUP_ID"),
                       QStringLiteral("This backup id cannot be sent to the NAS"));
  // Only the id is encoded here. rest is appended as it stands, so a caller that puts a variable
  // part in it must encode that part first, as putBack does.
  return kBase + u'/' + pathSegment(id) + rest;
}

HttpBody jsonBytes(QByteArray body) { return HttpBody::fromBytes(std::move(body), "application/json"); }

// An answer nobody reads: any body goes (an error body is still read by the error rules).
HttpRequest answerIgnored(HttpRequest request) {
  request.responseType = ResponseType::bytes;
  return request;
}

}  // namespace

PhoneBackupRepository::PhoneBackupRepository(std::weak_ptr<HttpClient> client) : client_(std::move(client)) {}

// Gives a strong pointer, so the client cannot be destroyed while the receiver holds it. An
// expired client becomes an ApiException before anything is sent.
std::shared_ptr<HttpClient> PhoneBackupRepository::liveClient() const {
  std::shared_ptr<HttpClient> client = client_.lock();
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return client;
}

// Not a coroutine: when liveClient throws, the exception starts in the calling coroutine's body
// and is stored in that task.
QCoro::Task<HttpResponse> PhoneBackupRepository::send(HttpRequest request) {
  return nasFetch(liveClient(), std::move(request));
}

QCoro::Task<QJsonObject> PhoneBackupRepository::fetchObject(HttpRequest request) {
  const HttpResponse response = co_await send(std::move(request));
  // The body is read only after nasFetch has returned normally, so an ApiException from the
  // exchange passes by this line.
  co_return nasJsonBody(response);
}

QCoro::Task<QList<PhoneBackup>> PhoneBackupRepository::list() {
  HttpRequest request = HttpRequest::get(kBase);
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return backup_wire::backupListFromJson(reply);
}

QCoro::Task<PhoneBackup> PhoneBackupRepository::get(QString id) {
  HttpRequest request = HttpRequest::get(backupPath(id));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return PhoneBackup::fromJson(reply);
}

QCoro::Task<QList<PhoneBackup>> PhoneBackupRepository::create(BackupDraft draft, QString phoneName) {
  QList<PhoneBackup> created;
  // The loop holds a reference into draft across each co_await. That works because draft is taken
  // by value and lives in the coroutine frame. No sources means no request and an empty list. If a
  // POST throws, the records gathered in created are lost to the caller, who has to call list() to
  // find them.
  for (const BackupSource& source : draft.sources) {
    HttpRequest request = HttpRequest::post(kBase, jsonBytes(backup_wire::createBody(source, phoneName, draft)));
    const QJsonObject reply = co_await fetchObject(std::move(request));
    created.append(PhoneBackup::fromJson(reply));
  }
  co_return created;
}

QCoro::Task<PhoneBackup> PhoneBackupRepository::patch(QString id, PhoneBackupPatch options) {
  // Only the options that are set enter the body; with none set, "{}" is still sent.
  HttpRequest request = HttpRequest::patch(backupPath(id), jsonBytes(backup_wire::patchBody(options)));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return PhoneBackup::fromJson(reply);
}

QCoro::Task<void> PhoneBackupRepository::remove(QString id) {
  HttpRequest request = answerIgnored(HttpRequest::deleteRequest(backupPath(id)));
  co_await send(std::move(request));
}

QCoro::Task<void> PhoneBackupRepository::setState(QString id, QString state) {
  HttpRequest request = answerIgnored(
      HttpRequest::put(backupPath(id, QStringLiteral("/state")), jsonBytes(backup_wire::stateBody(state))));
  co_await send(std::move(request));
}

QCoro::Task<CheckResult> PhoneBackupRepository::check(QString id, QList<CheckItem> items) {
  HttpRequest request =
      HttpRequest::post(backupPath(id, QStringLiteral("/check")), jsonBytes(backup_wire::checkBody(items)));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return CheckResult::fromJson(reply);
}

QCoro::Task<void> PhoneBackupRepository::record(QString id, QList<RecordItem> items) {
  HttpRequest request = answerIgnored(
      HttpRequest::post(backupPath(id, QStringLiteral("/record")), jsonBytes(backup_wire::recordBody(items))));
  co_await send(std::move(request));
}

QCoro::Task<void> PhoneBackupRepository::answer(QString id, QStringList backUpAgain, QStringList leaveOut) {
  HttpRequest request = answerIgnored(HttpRequest::post(backupPath(id, QStringLiteral("/answer")),
                                                        jsonBytes(backup_wire::answerBody(backUpAgain, leaveOut))));
  co_await send(std::move(request));
}

QCoro::Task<QList<LeftOutItem>> PhoneBackupRepository::leftOut(QString id) {
  HttpRequest request = HttpRequest::get(backupPath(id, QStringLiteral("/left-out")));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return backup_wire::leftOutListFromJson(reply);
}

// The item key is checked before the backup id, and both before the client is looked up, so a bad
// key is reported first.
QCoro::Task<void> PhoneBackupRepository::putBack(QString id, QString itemKey) {
  // The key is one segment whatever it holds ("folder:2025/jan.pdf" -> folder%3A2025%2Fjan.pdf).
  if (!isPathSegment(itemKey))
    throw ApiException(QStringLiteral("VALIDATION_ITEM_KEY"),
                       QStringLiteral("This item key cannot be sent to the NAS"));
  HttpRequest request =
      answerIgnored(HttpRequest::deleteRequest(backupPath(id, QStringLiteral("/left-out/") + pathSegment(itemKey))));
  co_await send(std::move(request));
}

QCoro::Task<DestinationInfo> PhoneBackupRepository::destinationInfo(QString folderId) {
  HttpRequest request = HttpRequest::get(kBase + QStringLiteral("/destination-info"));
  // Added as a query pair, not pasted into the path, so that the value is encoded whole: "a+b&c"
  // goes out as folder_id=a%2Bb%26c.
  request.query.append({QStringLiteral("folder_id"), folderId});
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return DestinationInfo::fromJson(reply);
}

QCoro::Task<FileEntry> PhoneBackupRepository::ensurePrivateArea(QString driveId) {
  HttpRequest request =
      HttpRequest::post(kBase + QStringLiteral("/private-area"), jsonBytes(backup_wire::privateAreaBody(driveId)));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return FileEntry::fromJson(reply);
}

}  // namespace lk
