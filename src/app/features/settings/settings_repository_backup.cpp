/*
 * Talks to the NAS's backup endpoints: storage config, dump passphrase, folders per drive, past
 * runs and the staged restore, plus the one-time code for a device reset. Methods build a request,
 * let send or fetchObject carry it over the active NAS's client, and turn a reply that matters
 * into its model. Bodies are built as OrderedJson and nothing is kept between calls, so the NAS's
 * reply is the sole source of what a method returns.
 */
#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/http/http_request.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

// Stem of every path here except the device-reset code, which lives under the device's own
// endpoint.
const QString kBackupPath = QStringLiteral("/api/v1/admin/backup");

HttpBody jsonBody(const OrderedJson& body) { return HttpBody::fromBytes(body.toText(), "application/json"); }

// Read as bytes: the folder maps keep the NAS's order, and a reply that is no JSON
// object fails in the reader.
HttpRequest asBytes(HttpRequest request) {
  request.responseType = ResponseType::bytes;
  return request;
}

}  // namespace

// The raw text goes to the reader instead of a QJsonObject, which sorts its keys and would lose
// the order the NAS sent.
QCoro::Task<BackupS3Config> SettingsRepository::getBackupConfig() {
  HttpRequest request = asBytes(HttpRequest::get(kBackupPath + QStringLiteral("/config")));
  const HttpResponse response = co_await send(std::move(request));
  co_return BackupS3Config::fromJsonText(response.body);
}

// Five QString arguments stand in a row, so swapping two still compiles; check call sites against
// this order, which differs from the order of the body's keys. Returns the config as the NAS
// answers it, not an echo of the arguments.
QCoro::Task<BackupS3Config> SettingsRepository::setBackupConfig(QString accessKey, QString bucket, QString endpoint,
                                                                QString region, QString secretKey, bool useSsl) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("endpoint"), endpoint);
  body.insert(QStringLiteral("bucket"), bucket);
  body.insert(QStringLiteral("region"), region);
  body.insert(QStringLiteral("use_ssl"), useSsl);
  body.insert(QStringLiteral("access_key"), accessKey);
  body.insert(QStringLiteral("secret_key"), secretKey);
  HttpRequest request = asBytes(HttpRequest::put(kBackupPath + QStringLiteral("/config"), jsonBody(body)));
  const HttpResponse response = co_await send(std::move(request));
  co_return BackupS3Config::fromJsonText(response.body);
}

// The reply's content is dropped; success is simply the task finishing without an exception, as in
// the other methods that return nothing.
QCoro::Task<void> SettingsRepository::clearBackupConfig() {
  HttpRequest request = asBytes(HttpRequest::deleteRequest(kBackupPath + QStringLiteral("/config")));
  co_await send(std::move(request));
}

QCoro::Task<void> SettingsRepository::setDumpPassphrase(QString passphrase) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("passphrase"), passphrase);
  HttpRequest request = asBytes(HttpRequest::put(kBackupPath + QStringLiteral("/passphrase"), jsonBody(body)));
  co_await send(std::move(request));
}

// Returns the folders the NAS reports back, which callers should show instead of the list they
// sent. A refused id throws inside the coroutine, so the caller meets the exception when awaiting
// the task.
QCoro::Task<QStringList> SettingsRepository::setBackupPaths(QString driveId, QStringList paths) {
  // One segment whatever the id holds; "", "." and ".." cannot be one.
  if (!isPathSegment(driveId))
    throw ApiException(QStringLiteral("VALIDATION_ID_INVALID"), QStringLiteral("This id cannot be sent to the NAS"));
  // Starting from an array means an empty list is still sent, as "paths": [], and the key is never
  // left out.
  OrderedJson folders = OrderedJson::array();
  for (const QString& path : paths) folders.append(path);
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("paths"), std::move(folders));
  // The id is encoded on its own before joining: "a/b" gives /paths/a%2Fb, still one segment.
  HttpRequest request =
      asBytes(HttpRequest::put(kBackupPath + QStringLiteral("/paths/") + pathSegment(driveId), jsonBody(body)));
  const HttpResponse response = co_await send(std::move(request));
  const QJsonValue reply = json_read::parse(response.body);
  // Checked before toObject, which turns a non-object into an empty object; an array reply would
  // otherwise read as a drive with no folders.
  if (!reply.isObject()) throw JsonFormatError(QStringLiteral("the folder reply is not an object"));
  co_return json_read::textList(reply.toObject(), QStringLiteral("paths")).value_or(QStringList());
}

QCoro::Task<QList<AdminBackupRun>> SettingsRepository::getBackupRuns() {
  HttpRequest request = asBytes(HttpRequest::get(kBackupPath + QStringLiteral("/runs")));
  const HttpResponse response = co_await send(std::move(request));
  QList<AdminBackupRun> runs;
  // Runs keep the order objects() yields. If reading one throws, the runs gathered so far are
  // dropped and the caller gets no partial list.
  for (const QJsonObject& run : settings_json::objects(json_read::parse(response.body), "backup runs"))
    runs.append(AdminBackupRun::fromJson(run));
  co_return runs;
}

// Reading, cancelling and staging share the /restore path and differ by verb: GET, DELETE and
// POST.
QCoro::Task<StagedRestoreStatus> SettingsRepository::getStagedRestore() {
  HttpRequest request = HttpRequest::get(kBackupPath + QStringLiteral("/restore"));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return StagedRestoreStatus::fromJson(reply);
}

QCoro::Task<void> SettingsRepository::cancelStagedRestore() {
  HttpRequest request = asBytes(HttpRequest::deleteRequest(kBackupPath + QStringLiteral("/restore")));
  co_await send(std::move(request));
}

QCoro::Task<BackupRestoreStaged> SettingsRepository::stageRestore(
    std::optional<QList<QPair<QString, QString>>> driveMapping, QString generation, QString otp, QString targetKind,
    QString targetPath) {
  OrderedJson body = OrderedJson::object();
  // The confirming word is filled in here, not passed by the caller, so every call already counts
  // as confirmed; nothing in this method asks the user.
  body.insert(QStringLiteral("confirm"), QStringLiteral("RESTORE"));
  body.insert(QStringLiteral("otp"), otp);
  body.insert(QStringLiteral("target_kind"), targetKind);
  if (!targetPath.isEmpty()) body.insert(QStringLiteral("target_path"), targetPath);
  body.insert(QStringLiteral("generation"), generation);
  // No mapping and an empty one both leave the key out. One pair ("d1", "/mnt/a") gives
  // "drive_mapping": {"d1": "/mnt/a"}.
  if (driveMapping && !driveMapping->isEmpty()) {
    OrderedJson mapping = OrderedJson::object();
    for (const auto& [driveId, mountPath] : *driveMapping) mapping.insert(driveId, mountPath);
    body.insert(QStringLiteral("drive_mapping"), std::move(mapping));
  }
  HttpRequest request = HttpRequest::post(kBackupPath + QStringLiteral("/restore"), jsonBody(body));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return BackupRestoreStaged::fromJson(reply);
}

QCoro::Task<void> SettingsRepository::requestDeviceResetOtp() {
  HttpRequest request = asBytes(HttpRequest::post(QStringLiteral("/api/v1/admin/device/reset-claim/otp")));
  co_await send(std::move(request));
}

}  // namespace lk
