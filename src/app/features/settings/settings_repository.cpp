/*
 * Sends the settings feature's calls to the active NAS and turns the answers into typed records. A
 * call builds its request, has client() ask for the main client afresh, and hands both to
 * nasFetch; fetchObject adds the reading of a JSON object, and ignoringReply serves calls where
 * only success or failure matters. Calls that need the time hold on to one client, so the request
 * and the clock come from the same place. Nothing is cached between calls, and failures come out
 * of the awaited task as exceptions.
 */
#include "features/settings/settings_repository.h"

#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_client.h"
#include "core/http/transfer_policy.h"
#include "core/network/nas_route_state.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"
#include "features/drives/drives_repository.h"

namespace lk {

namespace {

// One minute, for the custom domain test and the tunnel's provisioning, where the NAS itself waits
// on others.
constexpr qint64 kLongReceiveMs = 60000;
// Rows per audit log page, so callers step their offset by 50: 0, 50, 100.
constexpr int kLogPageSize = 50;
// Ten minutes, for the device reset alone.
constexpr qint64 kResetReceiveMs = 600000;

HttpBody jsonBody(const OrderedJson& body) { return HttpBody::fromBytes(body.toText(), "application/json"); }

// A request whose reply is not read: its bytes are kept as they are, so any answer
// body goes (a NAS error body is still read by the error rules).
HttpRequest ignoringReply(HttpRequest request) {
  request.responseType = ResponseType::bytes;
  return request;
}

}  // namespace

// An outside id as one path segment: "/", "?" and "#" stay inside it. An id that no
// encoding keeps one segment ("", ".", "..") is refused before any request.
QString SettingsRepository::idSegment(const QString& id) {
  // The check has to come before the encoding: dots are not escaped in a URL, so ".." would come
  // through unchanged and point one level up the path. Callers build their path inside a
  // coroutine, so the refusal appears when their task is awaited.
  if (!isPathSegment(id))
    throw ApiException(QStringLiteral("VALIDATION_ID_INVALID"), QStringLiteral("This id cannot be sent to the NAS"));
  return pathSegment(id);
}

// Keeps the two providers, not clients, so one repository never ties itself to a connection. The
// session lookup is used only to build the DrivesRepository in getDrives.
SettingsRepository::SettingsRepository(ClientProvider client, SessionLookup sessions)
    : client_(std::move(client)), sessions_(std::move(sessions)) {}

// Never returns null: a missing provider and a provider without a client both end as the "not
// connected" ApiException, so callers use the result unchecked.
std::shared_ptr<HttpClient> SettingsRepository::client() const {
  std::shared_ptr<HttpClient> client = client_ ? client_() : nullptr;
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return client;
}

// Not a coroutine itself: client() runs at the call, and a missing client throws here rather than
// at the await. The callers are coroutines, so for their own callers the exception still arrives
// through the task.
QCoro::Task<HttpResponse> SettingsRepository::send(HttpRequest request) {
  return nasFetch(client(), std::move(request));
}

// For replies that are a JSON object. Replies that are a bare list read `response.json` instead,
// and the rename and the reset parse the raw bytes.
QCoro::Task<QJsonObject> SettingsRepository::fetchObject(HttpRequest request) {
  const HttpResponse response = co_await send(std::move(request));
  co_return nasJsonBody(response);
}

// --- profile and device

QCoro::Task<UserProfile> SettingsRepository::getProfile() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/me"));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return UserProfile::fromJson(reply);
}

QCoro::Task<UserProfile> SettingsRepository::updateProfile(QString displayName, QString email,
                                                           std::optional<QString> avatarUrl) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("display_name"), displayName);
  body.insert(QStringLiteral("email"), email);
  // No avatar leaves the key out, while an empty text is still sent as a value, so the two are
  // different requests.
  if (avatarUrl) body.insert(QStringLiteral("avatar_url"), *avatarUrl);
  HttpRequest request = HttpRequest::put(QStringLiteral("/api/v1/me"), jsonBody(body));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  // The result is the profile as the NAS answered it, not the values that were sent.
  co_return UserProfile::fromJson(reply);
}

QCoro::Task<ConnectionProfile> SettingsRepository::getConnectionProfile() {
  // Taken first, so a missing connection fails before the fetch begins.
  std::shared_ptr<HttpClient> nas = client();
  ConnectionProfile profile = co_await fetchNasConnectionProfile(std::move(nas));
  co_return profile;
}

QCoro::Task<QString> SettingsRepository::renameDevice(QString name) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("name"), name);
  HttpRequest request = HttpRequest::put(QStringLiteral("/api/v1/admin/device/name"), jsonBody(body));
  // Read as bytes: a reply that is not a JSON object fails in the reader, not as a
  // network error.
  request.responseType = ResponseType::bytes;
  const HttpResponse response = co_await send(std::move(request));
  // `name` is a by-value parameter and so survives the await, ready as the fallback: for the reply
  // {} the name sent is returned, for {"name":"Den (NAS)"} the NAS's version is.
  co_return confirmedDeviceName(json_read::parse(response.body), name);
}

QCoro::Task<void> SettingsRepository::leaveDevice() {
  // The answer's content is dropped; returning without an exception is the whole result.
  HttpRequest request = ignoringReply(HttpRequest::post(QStringLiteral("/api/v1/users/leave")));
  co_await send(std::move(request));
}

QCoro::Task<DeviceResetResult> SettingsRepository::resetDevice() {
  OrderedJson body = OrderedJson::object();
  // The word the request carries as its confirmation. It is fixed here, so asking the user has to
  // happen before this call.
  body.insert(QStringLiteral("confirm"), QStringLiteral("RESET"));
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/admin/device/reset-claim"), jsonBody(body));
  // Replaces the usual receive timeout, which would otherwise decide how long a reset may take.
  request.receiveTimeoutMs = kResetReceiveMs;
  // Read as bytes: a reply that is not a JSON object fails in the reader, not as a
  // network error.
  request.responseType = ResponseType::bytes;
  const HttpResponse response = co_await send(std::move(request));
  co_return DeviceResetResult::fromJson(json_read::parse(response.body));
}

// --- drives and members

QCoro::Task<QList<StorageDrive>> SettingsRepository::getDrives(std::optional<QString> nasId) {
  // A named local, so it lives in this coroutine's frame until the awaited task is done; a
  // temporary could be gone while the task still uses it.
  DrivesRepository drives(client_, sessions_);
  auto task = drives.getDrives(std::move(nasId));
  QList<StorageDrive> out = co_await std::move(task);
  co_return out;
}

QCoro::Task<DriveIndexStatus> SettingsRepository::getDriveIndexStatus(QString driveId) {
  // idSegment runs while the path is put together, so an unusable drive id throws before anything
  // is sent.
  HttpRequest request =
      HttpRequest::get(QStringLiteral("/api/v1/drives/") + idSegment(driveId) + QStringLiteral("/index-status"));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return DriveIndexStatus::fromJson(reply);
}

QCoro::Task<QList<settings::NasMember>> SettingsRepository::getMembers() {
  std::shared_ptr<HttpClient> nas = client();
  // Read before the client is moved into nasFetch below, after which `nas` is empty. One time
  // serves the whole list, so members without a joined_at all get the same value.
  const QDateTime now = nas->timers().now();
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/users"));
  const HttpResponse response = co_await nasFetch(std::move(nas), std::move(request));
  QList<settings::NasMember> members;
  // One malformed entry fails the whole call: the reader's exception leaves the loop and the
  // members gathered so far are dropped.
  for (const QJsonObject& member : json_read::objectList(nasJsonBody(response), QStringLiteral("members")))
    members.append(settings::NasMember::fromJson(member, now));
  co_return members;
}

// --- two-factor authentication

QCoro::Task<TotpStatus> SettingsRepository::getTotpStatus() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/auth/totp"));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return TotpStatus::fromJson(reply);
}

QCoro::Task<TotpSetupResult> SettingsRepository::setupTotp(std::optional<QString> totpToken) {
  OrderedJson body = OrderedJson::object();
  // Without a token the body is still sent, as the empty object {}.
  if (totpToken) body.insert(QStringLiteral("totp_token"), *totpToken);
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/auth/totp/setup"), jsonBody(body));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return TotpSetupResult::fromJson(reply);
}

QCoro::Task<QStringList> SettingsRepository::confirmTotp(QString code, std::optional<QString> totpToken) {
  OrderedJson body = OrderedJson::object();
  if (totpToken) body.insert(QStringLiteral("totp_token"), *totpToken);
  body.insert(QStringLiteral("code"), code);
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/auth/totp/confirm"), jsonBody(body));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  // A reply without backup_codes gives an empty list, so the caller cannot tell "none sent" from
  // "none exist". An exception is the only sign that the confirmation failed.
  co_return json_read::textList(reply, QStringLiteral("backup_codes")).value_or(QStringList());
}

QCoro::Task<void> SettingsRepository::disableTotp(QString code) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("code"), code);
  // A DELETE with a body: the current code has to travel with it.
  HttpRequest request = ignoringReply(HttpRequest::deleteRequest(QStringLiteral("/api/v1/auth/totp"), jsonBody(body)));
  co_await send(std::move(request));
}

// Sets the rule for the device, under a path of its own; the user's own enrolment goes through the
// auth/totp calls above.
QCoro::Task<void> SettingsRepository::setRequireTotp(bool required) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("required"), required);
  HttpRequest request = ignoringReply(HttpRequest::put(QStringLiteral("/api/v1/device/require-totp"), jsonBody(body)));
  co_await send(std::move(request));
}

// --- WebDAV tokens

QCoro::Task<QList<WebDavToken>> SettingsRepository::getWebDavTokens() {
  std::shared_ptr<HttpClient> nas = client();
  // As with the members, the time is read before the client is moved away and is shared by all
  // entries that lack a created_at.
  const QDateTime now = nas->timers().now();
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/webdav-tokens"));
  const HttpResponse response = co_await nasFetch(std::move(nas), std::move(request));
  QList<WebDavToken> tokens;
  for (const QJsonObject& token : json_read::objectList(nasJsonBody(response), QStringLiteral("tokens")))
    tokens.append(WebDavToken::fromListJson(token, now));
  co_return tokens;
}

QCoro::Task<WebDavToken> SettingsRepository::createWebDavToken(QString label) {
  std::shared_ptr<HttpClient> nas = client();
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("label"), label);
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/webdav-tokens"), jsonBody(body));
  // The client is copied here, not moved as in the list calls, because its clock is read once more
  // after the answer.
  const HttpResponse response = co_await nasFetch(nas, std::move(request));
  // Created when the NAS answered.
  co_return WebDavToken::fromCreationJson(nasJsonBody(response), nas->timers().now());
}

QCoro::Task<void> SettingsRepository::revokeWebDavToken(QString tokenId) {
  // The token is named by its id, not by its secret, which the list does not return. The id is
  // checked before the request exists.
  HttpRequest request =
      ignoringReply(HttpRequest::deleteRequest(QStringLiteral("/api/v1/webdav-tokens/") + idSegment(tokenId)));
  co_await send(std::move(request));
}

// --- notification preferences

QCoro::Task<NotificationPrefRows> SettingsRepository::prefRows() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/notifications/prefs"));
  const HttpResponse response = co_await send(std::move(request));
  // The reply is the list itself, not an object around one, so the parsed value goes straight to
  // the reader; null means no rows.
  co_return notificationPrefRowsFromJson(response.json);
}

QCoro::Task<NotificationPrefs> SettingsRepository::getNotificationPrefs() {
  // Each of the two readers makes its own request, so the master row and the event rows a screen
  // shows may come from different moments.
  const NotificationPrefRows rows = co_await prefRows();
  co_return masterNotificationPrefs(rows);
}

QCoro::Task<NotificationPrefRows> SettingsRepository::getEventNotificationPrefs() {
  const NotificationPrefRows rows = co_await prefRows();
  // The result has exactly the table's kinds: a row of an unknown type is left out, and a kind
  // without a row takes its default. With no rows at all, "drive_alert" comes back with email off
  // and push on.
  co_return eventNotificationPrefs(rows);
}

// Writes the "all" row alone; the rows of the single kinds are not sent along.
QCoro::Task<void> SettingsRepository::updateNotificationPrefs(NotificationPrefs prefs) {
  const QString all = QString::fromLatin1(kAllNotificationsEventType);
  co_await setPref(all, prefs);
}

QCoro::Task<void> SettingsRepository::setPref(QString eventType, NotificationPrefs prefs) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("event_type"), eventType);
  // Both channels go out every time, so a caller that changes one must pass the present value of
  // the other.
  body.insert(QStringLiteral("email_enabled"), prefs.emailEnabled);
  body.insert(QStringLiteral("push_enabled"), prefs.pushEnabled);
  HttpRequest request = ignoringReply(HttpRequest::put(QStringLiteral("/api/v1/notifications/prefs"), jsonBody(body)));
  co_await send(std::move(request));
}

// --- scheduled tasks

QCoro::Task<QList<ScheduledTask>> SettingsRepository::getScheduledTasks() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/admin/tasks"));
  const HttpResponse response = co_await send(std::move(request));
  // A bare list again, read like the notification rows.
  co_return ScheduledTask::listFromJson(response.json);
}

QCoro::Task<ScheduledTask> SettingsRepository::createScheduledTask(QString name, QString cronExpr, bool enabled) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("name"), name);
  body.insert(QStringLiteral("cron_expr"), cronExpr);
  body.insert(QStringLiteral("enabled"), enabled);
  // A new task starts with an empty config; settings of its own are sent later through
  // updateScheduledTask.
  body.insert(QStringLiteral("config"), OrderedJson::object());
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/admin/tasks"), jsonBody(body));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return ScheduledTask::fromJson(reply);
}

QCoro::Task<ScheduledTask> SettingsRepository::updateScheduledTask(QString taskId, QJsonObject config, QString cronExpr,
                                                                   bool enabled) {
  // The name is not among the keys, so this call cannot rename a task. The config is sent whole,
  // so the caller passes the complete object and not just the changed keys.
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("cron_expr"), cronExpr);
  body.insert(QStringLiteral("enabled"), enabled);
  body.insert(QStringLiteral("config"), OrderedJson::fromValue(QJsonValue(config)));
  HttpRequest request = HttpRequest::put(QStringLiteral("/api/v1/admin/tasks/") + idSegment(taskId), jsonBody(body));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return ScheduledTask::fromJson(reply);
}

QCoro::Task<void> SettingsRepository::deleteScheduledTask(QString taskId) {
  HttpRequest request =
      ignoringReply(HttpRequest::deleteRequest(QStringLiteral("/api/v1/admin/tasks/") + idSegment(taskId)));
  co_await send(std::move(request));
}

QCoro::Task<void> SettingsRepository::runScheduledTaskNow(QString taskId) {
  // The answer is not read, so nothing about the run comes back. Its time shows up as lastRunAt in
  // a later getScheduledTasks.
  HttpRequest request = ignoringReply(
      HttpRequest::post(QStringLiteral("/api/v1/admin/tasks/") + idSegment(taskId) + QStringLiteral("/run")));
  co_await send(std::move(request));
}

// --- audit log

QCoro::Task<QList<AuditLogEntry>> SettingsRepository::getAdminLogs(std::optional<QString> action, qint64 offset) {
  std::shared_ptr<HttpClient> nas = client();
  // The fallback for entries without a created_at, taken before the client is moved into nasFetch.
  const QDateTime now = nas->timers().now();
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/admin/logs"));
  // An empty action counts as no filter, so a cleared filter field can be passed on as it is.
  if (action && !action->isEmpty()) request.query.append({QStringLiteral("action"), *action});
  request.query.append({QStringLiteral("limit"), QString::number(kLogPageSize)});
  // Counts rows, not pages, and is sent unchanged: the second page needs 50, not 1.
  request.query.append({QStringLiteral("offset"), QString::number(offset)});
  const HttpResponse response = co_await nasFetch(std::move(nas), std::move(request));
  QList<AuditLogEntry> entries;
  for (const QJsonObject& entry : json_read::objectList(nasJsonBody(response), QStringLiteral("logs")))
    entries.append(AuditLogEntry::fromJson(entry, now));
  co_return entries;
}

// --- raw bytes

QCoro::Task<std::optional<QByteArray>> SettingsRepository::bugReportBytes(QString path,
                                                                          QList<QPair<QString, QString>> query) {
  // The path is used as given, without idSegment; a caller that puts an id into it has to encode
  // that id first.
  HttpRequest request = HttpRequest::get(std::move(path));
  request.query = std::move(query);
  // Applied to the finished request, so the download's transfer settings and the raw byte reply
  // hold for whatever path was given.
  TransferPolicy::download().options(std::nullopt, ResponseType::bytes).applyTo(request);
  const HttpResponse response = co_await send(std::move(request));
  // An empty body becomes none, so a caller that gets a value always has at least one byte.
  if (response.body.isEmpty()) co_return std::nullopt;
  co_return std::optional<QByteArray>(response.body);
}

// --- remote access

QCoro::Task<RemoteAccessConfig> SettingsRepository::getRemoteAccess() {
  HttpRequest request = HttpRequest::get(QStringLiteral("/api/v1/admin/remote-access"));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return RemoteAccessConfig::fromJson(reply);
}

// The shared end of the three save calls. It takes finished bytes so that each of them decides
// which keys are sent, and returns the configuration the NAS answered with.
QCoro::Task<RemoteAccessConfig> SettingsRepository::putRemoteAccess(QByteArray body) {
  HttpRequest request = HttpRequest::put(QStringLiteral("/api/v1/admin/remote-access"),
                                         HttpBody::fromBytes(std::move(body), "application/json"));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return RemoteAccessConfig::fromJson(reply);
}

QCoro::Task<RemoteAccessConfig> SettingsRepository::updateRemoteAccess(RemoteAccessConfig config) {
  // Just these three fields of `config` are sent. Changes to the hostname, the custom domain or
  // its email need the calls below.
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("cloudflare_enabled"), config.cloudflareEnabled);
  body.insert(QStringLiteral("cloudflare_url"), config.cloudflareUrl);
  body.insert(QStringLiteral("p2p_enabled"), config.p2pEnabled);
  RemoteAccessConfig saved = co_await putRemoteAccess(body.toText());
  co_return saved;
}

QCoro::Task<RemoteAccessConfig> SettingsRepository::saveCloudflareTunnel(bool enabled, QString url, QString hostname,
                                                                         std::optional<QString> token) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("cloudflare_enabled"), enabled);
  body.insert(QStringLiteral("cloudflare_url"), url);
  body.insert(QStringLiteral("cloudflare_hostname"), hostname);
  // The token goes along only when the caller has one, so the other tunnel fields can be saved
  // without it.
  if (token) body.insert(QStringLiteral("cloudflare_token"), *token);
  RemoteAccessConfig saved = co_await putRemoteAccess(body.toText());
  co_return saved;
}

QCoro::Task<RemoteAccessConfig> SettingsRepository::saveCustomDomain(bool cloudflareEnabled, QString cloudflareUrl,
                                                                     QString domain, QString email, bool enabled) {
  OrderedJson body = OrderedJson::object();
  // The tunnel's switch and address are sent along with the domain, so the caller must pass their
  // present values even when only the domain changes.
  body.insert(QStringLiteral("cloudflare_enabled"), cloudflareEnabled);
  body.insert(QStringLiteral("cloudflare_url"), cloudflareUrl);
  body.insert(QStringLiteral("custom_domain"), domain);
  body.insert(QStringLiteral("acme_email"), email);
  body.insert(QStringLiteral("custom_domain_enabled"), enabled);
  RemoteAccessConfig saved = co_await putRemoteAccess(body.toText());
  co_return saved;
}

QCoro::Task<void> SettingsRepository::testCustomDomain(QString domain, QString email) {
  OrderedJson body = OrderedJson::object();
  // The test uses the keys `domain` and `email`, where saveCustomDomain sends custom_domain and
  // acme_email for the same values.
  body.insert(QStringLiteral("domain"), domain);
  body.insert(QStringLiteral("email"), email);
  HttpRequest request = ignoringReply(
      HttpRequest::post(QStringLiteral("/api/v1/admin/remote-access/custom-domain/test"), jsonBody(body)));
  request.receiveTimeoutMs = kLongReceiveMs;  // the NAS asks the certificate authority meanwhile
  co_await send(std::move(request));
}

QCoro::Task<QList<CloudflareZone>> SettingsRepository::listCloudflareZones(QString apiToken) {
  OrderedJson body = OrderedJson::object();
  // The API token travels in the body, not in the address, and this class keeps no copy for the
  // provisioning call, which takes it again.
  body.insert(QStringLiteral("api_token"), apiToken);
  HttpRequest request =
      HttpRequest::post(QStringLiteral("/api/v1/admin/remote-access/cloudflare/zones"), jsonBody(body));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  QList<CloudflareZone> zones;
  // The list is read from the reply's `zones`; an entry the reader rejects fails the whole call.
  for (const QJsonObject& zone : json_read::objectList(reply, QStringLiteral("zones")))
    zones.append(CloudflareZone::fromJson(zone));
  co_return zones;
}

QCoro::Task<QString> SettingsRepository::provisionCloudflare(QString apiToken, QString hostname, QString zoneId) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("api_token"), apiToken);
  body.insert(QStringLiteral("zone_id"), zoneId);
  body.insert(QStringLiteral("hostname"), hostname);
  HttpRequest request =
      HttpRequest::post(QStringLiteral("/api/v1/admin/remote-access/cloudflare/provision"), jsonBody(body));
  request.receiveTimeoutMs = kLongReceiveMs;  // the NAS creates the tunnel and its DNS record meanwhile
  const QJsonObject reply = co_await fetchObject(std::move(request));
  const QString answered = json_read::text(reply, QStringLiteral("hostname")).value_or(QString());
  // The NAS's answer wins when it names a host. When the key is absent or empty the requested
  // hostname is returned, so asking for "nas.example.test" and getting {} gives
  // "nas.example.test".
  co_return answered.isEmpty() ? hostname : answered;
}

QCoro::Task<void> SettingsRepository::provisionLarkspenAddress() {
  // The request carries no body and its answer is not read, so the caller learns the resulting
  // address only by reading the remote access settings again.
  HttpRequest request =
      ignoringReply(HttpRequest::post(QStringLiteral("/api/v1/admin/remote-access/larkspen-address")));
  co_await send(std::move(request));
}

QCoro::Task<void> SettingsRepository::releaseLarkspenAddress() {
  // The counterpart on the same path. It returns nothing either, so a configuration read earlier
  // does not reflect the release.
  HttpRequest request =
      ignoringReply(HttpRequest::deleteRequest(QStringLiteral("/api/v1/admin/remote-access/larkspen-address")));
  co_await send(std::move(request));
}

}  // namespace lk
