/*
 * Obtains, stores and revokes the WebDAV tokens used to mount drives. A stored token is returned
 * as it is; otherwise one is minted, over the open session for the current NAS or after a
 * background sign-in on a temporary client for another, and stored before it is returned. Failures
 * on the way become MountAuthFailure values, except programming errors, which are thrown on. Each
 * token has its own storage entry and a separate list holds the device ids, which is how the owner
 * check finds the tokens to remove when a different user is signed in.
 */
#include "features/mount/mount_credentials.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>

#include "core/api/api_exception.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/http/http_client.h"
#include "core/http/http_failure.h"
#include "core/http/http_request.h"
#include "core/nas_plane/nas_auth_reply.h"
#include "core/storage/secure_storage.h"
#include "core/utils/json/json_read.h"
#include "core/utils/timer_source.h"

namespace lk {

// Only the token is required. A missing id becomes an empty string here, since mounting does not
// need it; revokeWebdavToken() uses it to name the token.
MountCredential credentialFromJson(const QJsonObject& reply) {
  MountCredential credential;
  credential.token = json_read::asText(reply.value(QStringLiteral("token"))).value_or(QString());
  if (credential.token.isEmpty()) throw MalformedCredentialException();
  credential.id = json_read::asText(reply.value(QStringLiteral("id"))).value_or(QString());
  return credential;
}

// Names the computer, so a host called desk gives "Drive: desk".
QString mountTokenLabel() { return QStringLiteral("Drive: ") + QSysInfo::machineHostName(); }

// The anchored pattern must cover the whole text, so a UUID with one extra character at either end
// does not match.
bool isUuidText(const QString& text) {
  static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
      QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")));
  return uuid.match(text).hasMatch();
}

namespace {

// A stored value that is not JSON reads like an absent one.
QJsonValue parseOrNull(const QString& text) {
  try {
    return json_read::parse(text.toUtf8());
  } catch (const JsonFormatError&) {
    // A null value is neither an object nor an array, so both decoders below fall through to their
    // empty results.
    return QJsonValue();
  }
}

QString encodeCredential(const MountCredential& credential) {
  QJsonObject object;
  object.insert(QStringLiteral("id"), credential.id);
  object.insert(QStringLiteral("token"), credential.token);
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Both fields must be there. Half a credential counts as none, and obtain() then mints a new one
// over it.
std::optional<MountCredential> decodeCredential(const QString& text) {
  const QJsonValue value = parseOrNull(text);
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  auto id = json_read::asText(object.value(QStringLiteral("id")));
  auto token = json_read::asText(object.value(QStringLiteral("token")));
  if (!id || !token) return std::nullopt;
  return MountCredential{*id, *token};
}

// Entries that are not strings are skipped, so ["a",1,"b"] gives a and b. An absent or unreadable
// list gives an empty one.
QStringList decodeIds(const std::optional<QString>& text) {
  if (!text) return {};
  const QJsonValue value = parseOrNull(*text);
  if (!value.isArray()) return {};
  QStringList ids;
  for (const QJsonValue& item : value.toArray()) {
    if (item.isString()) ids.append(item.toString());
  }
  return ids;
}

QByteArray labelBody(const QString& label) {
  QJsonObject body;
  body.insert(QStringLiteral("label"), label);
  return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// POST /api/v1/webdav-tokens; with a bearer for a session the client does not carry.
QCoro::Task<MountCredential> postWebdavToken(std::shared_ptr<HttpClient> client, QString label,
                                             std::optional<QString> bearer) {
  if (!client) throw std::runtime_error("no NAS client for the WebDAV token");
  HttpRequest request = HttpRequest::post(QStringLiteral("/api/v1/webdav-tokens"),
                                          HttpBody::fromBytes(labelBody(label), "application/json"));
  // Without a bearer the request relies on the session the client already carries.
  if (bearer) setBearerToken(request, client->baseUrl(), *bearer);
  const HttpResponse response = co_await client->fetch(std::move(request));
  if (!response.json.isObject()) throw MalformedCredentialException();
  co_return credentialFromJson(response.json.toObject());
}

}  // namespace

// Signs in with the cloud id token, then uses the access token from that reply for a single mint.
// The access token is not kept afterwards.
QCoro::Task<MountCredential> mintBackgroundCredential(std::shared_ptr<HttpClient> client, QString idToken,
                                                      QJsonObject installFields, QString label) {
  QJsonObject reply;
  try {
    reply = co_await postNasJson(client, QStringLiteral("/api/v1/auth/recognize"),
                                 recognizeBody(idToken, installFields), true);
  } catch (const ApiException& error) {
    // The NAS does not know this user as a member, which no retry in the background can change.
    // Other API errors go on to the caller.
    if (error.code() == QLatin1String(kNotFoundMembership)) throw NeedsInteractiveLoginException();
    throw;
  }
  // A second factor is wanted, and nobody is there to type it. An empty text counts as no such
  // demand.
  const std::optional<QString> totp = json_read::asText(reply.value(QStringLiteral("totp_token")));
  if (totp && !totp->isEmpty()) throw NeedsInteractiveLoginException();
  const QString access = requiredReplyText(reply, "access_token");
  const MountCredential credential = co_await postWebdavToken(client, label, access);
  co_return credential;
}

QCoro::Task<void> revokeWebdavToken(std::shared_ptr<HttpClient> client, QString tokenId,
                                    std::optional<QString> bearer) {
  // The id becomes part of the request path, so it is checked before the request is built.
  if (!isPathSegment(tokenId)) throw std::invalid_argument("not a WebDAV token id");
  HttpRequest request = HttpRequest::deleteRequest(QStringLiteral("/api/v1/webdav-tokens/") + pathSegment(tokenId));
  // The reply body is not used, so it is not asked for as JSON.
  request.responseType = ResponseType::bytes;
  if (bearer) setBearerToken(request, client->baseUrl(), *bearer);
  co_await client->fetch(std::move(request));
}

// Guests are turned away before storage or network is touched. A stored token is not checked
// against the NAS, so one revoked there is still returned.
QCoro::Task<MountAuthResult> NasMountAuth::obtain(QString baseUrl, QString deviceId, bool isCurrent, QString role) {
  if (role == QLatin1String("guest")) co_return MountAuthFailure::guest;
  try {
    const std::optional<MountCredential> stored = co_await scope_(store_.read(deviceId));
    if (stored) co_return *stored;
    const MountCredential minted = co_await scope_(mintAndStore(baseUrl, deviceId, isCurrent));
    co_return minted;
  } catch (const NeedsInteractiveLoginException&) {
    co_return MountAuthFailure::needsInteractiveLogin;
  } catch (const HttpFailure& failure) {
    // A reply with a status such as 500 means the NAS was there, so it is an error. A dropped
    // connection has no response and counts as unreachable.
    co_return failure.response() ? MountAuthFailure::error : MountAuthFailure::unreachable;
  } catch (const std::exception&) {
    rethrowIfProgrammingError(QStringLiteral("mount"));
    co_return MountAuthFailure::error;
  }
}

// Stored before it is returned: if the write throws, no drive gets mounted with a token that a
// later sign-out could not find.
QCoro::Task<MountCredential> NasMountAuth::mintAndStore(QString baseUrl, QString deviceId, bool isCurrent) {
  const MountCredential minted = co_await scope_(mintCredential(baseUrl, isCurrent));
  co_await scope_(store_.write(deviceId, minted));
  co_return minted;
}

QCoro::Task<MountCredential> NasMountAuth::mintCredential(QString baseUrl, bool isCurrent) {
  const QString label = mountTokenLabel();
  if (isCurrent) {
    const MountCredential minted = co_await scope_(postWebdavToken(services_.activeClient(), label, std::nullopt));
    co_return minted;
  }
  const MountCredential minted = co_await scope_(mintInBackground(baseUrl, label));
  co_return minted;
}

QCoro::Task<MountCredential> NasMountAuth::mintInBackground(QString baseUrl, QString label) {
  const QString idToken = co_await scope_(services_.refreshIdToken());
  // Checked before a client is made, so there is nothing to close on this path.
  if (idToken.isEmpty()) throw NeedsInteractiveLoginException();
  const QJsonObject fields = co_await scope_(services_.installFields());
  const std::shared_ptr<HttpClient> client = services_.bareClient(baseUrl);
  if (!client) throw std::runtime_error("no NAS client for the WebDAV token");
  // The temporary client is closed on success and on failure alike, and the exception then goes on
  // unchanged to obtain().
  try {
    const MountCredential minted = co_await scope_(mintBackgroundCredential(client, idToken, fields, label));
    client->close();
    co_return minted;
  } catch (...) {
    client->close();
    throw;
  }
}

QCoro::Task<std::optional<MountCredential>> SecureMountCredentialStore::read(QString deviceId) {
  const auto text = co_await scope_(storage_.read(kTokenKeyPrefix + deviceId));
  if (!text) co_return std::nullopt;
  co_return decodeCredential(*text);
}

QCoro::Task<void> SecureMountCredentialStore::write(QString deviceId, MountCredential credential) {
  // The list first: a token stored but never listed would outlive the owner wipe.
  QStringList ids = co_await scope_(storedDeviceIds());
  // Keeps the list free of duplicates and saves a write when a token is replaced. If the token
  // write below then fails, the id is listed without a token, which read() and remove() both cope
  // with.
  if (!ids.contains(deviceId)) {
    ids.append(deviceId);
    co_await scope_(writeIds(ids));
  }
  const QString key = kTokenKeyPrefix + deviceId;
  const QString value = encodeCredential(credential);
  co_await scope_(storage_.write(key, value));
}

// The opposite order to write(): the token goes first. If this stops halfway, the id is still
// listed and a later wipe comes back to it.
QCoro::Task<void> SecureMountCredentialStore::remove(QString deviceId) {
  const QString key = kTokenKeyPrefix + deviceId;
  co_await scope_(storage_.remove(key));
  QStringList ids = co_await scope_(storedDeviceIds());
  if (ids.removeAll(deviceId) == 0) co_return;
  co_await scope_(writeIds(ids));
}

QCoro::Task<QStringList> SecureMountCredentialStore::storedDeviceIds() {
  const auto text = co_await scope_(storage_.read(kIdsKey));
  co_return decodeIds(text);
}

QCoro::Task<std::optional<QString>> SecureMountCredentialStore::readOwner() {
  auto owner = co_await scope_(storage_.read(kOwnerKey));
  co_return owner;
}

QCoro::Task<void> SecureMountCredentialStore::writeOwner(QString userId) {
  co_await scope_(storage_.write(kOwnerKey, userId));
}

// An empty list is stored as [] and the key is not removed.
QCoro::Task<void> SecureMountCredentialStore::writeIds(QStringList ids) {
  const QString text = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(ids)).toJson(QJsonDocument::Compact));
  co_await scope_(storage_.write(kIdsKey, text));
}

// Settings may still be loading, so this looks again after each sleep of kWaitMs, at most
// kMaxWaits times. It then takes what is there, and anything that is not a UUID means the owner is
// unknown.
QCoro::Task<std::optional<QString>> MountOwnerCheck::resolveOwnerId() {
  MountSettingsSnapshot settings = readSettings_();
  for (int waits = 0; settings.isLoading && waits < kMaxWaits; ++waits) {
    co_await scope_(timers_.sleep(kWaitMs));
    settings = readSettings_();
  }
  if (!isUuidText(settings.profileId)) co_return std::nullopt;
  co_return settings.profileId;
}

// A failed wipe is logged and not passed on, so the caller can continue. Programming errors are
// still rethrown.
QCoro::Task<void> MountOwnerCheck::wipeStaleOwnerCredentials() {
  try {
    co_await scope_(wipe());
  } catch (const std::exception& error) {
    rethrowIfProgrammingError(QStringLiteral("mount"));
    const QString text = QString::fromUtf8(error.what());
    bugReportLog(QStringLiteral("mount"), QStringLiteral("error"), text);
  }
}

QCoro::Task<void> MountOwnerCheck::wipe() {
  const std::optional<QString> owner = co_await scope_(resolveOwnerId());
  // With an unknown owner the tokens are kept, since nothing shows that they belong to someone
  // else.
  if (!owner) co_return;
  const std::optional<QString> stored = co_await scope_(store_.readOwner());
  // A store with no recorded owner differs from any known one, so tokens without an owner are
  // wiped too.
  if (stored == owner) co_return;
  const QStringList ids = co_await scope_(store_.storedDeviceIds());
  for (const QString& id : ids) co_await scope_(store_.remove(id));
  // Written last. If a removal throws, the old owner mark stays, and the next check starts the
  // wipe again for the ids still listed.
  co_await scope_(store_.writeOwner(*owner));
}

}  // namespace lk
