/*
 * Implements the profile and two-factor calls over the NAS's HTTP interface. Each call first asks
 * connected() for a client, builds its request and awaits the answer; fetchObject turns transport
 * failures into ApiException and lets only JSON objects through. The answers are then read
 * leniently: missing or unfit fields take empty or false values instead of failing the call.
 */
#include "features/auth/settings_repository.h"

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/http/http_failure.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

namespace {

// A key that is absent or whose value asText does not take as text gives an empty string, so
// callers cannot tell the two from a text that is really empty.
QString textOf(const QJsonObject& json, const char* key) {
  return json_read::asText(json.value(QLatin1String(key))).value_or(QString());
}

std::shared_ptr<HttpClient> connected(const NasSettingsRepository::ClientProvider& provider) {
  // The provider is asked on every call, so a changed client is used from the next call on. An
  // unset provider counts as not connected, just like one that returns null.
  std::shared_ptr<HttpClient> client = provider ? provider() : nullptr;
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return client;
}

// One exchange; every failed one is ApiException, an answer that is not an object a
// format error.
QCoro::Task<QJsonObject> fetchObject(std::shared_ptr<HttpClient> client, HttpRequest request) {
  HttpResponse response;
  try {
    response = co_await client->fetch(std::move(request));
  } catch (const HttpFailure& failure) {
    throw ApiException::fromDioError(failure);
  }
  // Outside the try block: this error leaves as it is and is not turned into an ApiException.
  if (!response.json.isObject()) throw JsonFormatError(QStringLiteral("the NAS's answer is not a JSON object"));
  co_return response.json.toObject();
}

QCoro::Task<QJsonObject> postObject(std::shared_ptr<HttpClient> client, QString path, QByteArray body) {
  // Not a coroutine itself: it hands on fetchObject's task, into which the client and the request
  // have been moved.
  return fetchObject(std::move(client),
                     HttpRequest::post(std::move(path), HttpBody::fromBytes(std::move(body), "application/json")));
}

}  // namespace

UserProfile UserProfile::fromJson(const QJsonObject& json) {
  UserProfile profile;
  profile.id = textOf(json, "id");
  profile.displayName = textOf(json, "display_name");
  profile.email = textOf(json, "email");
  profile.avatarUrl = textOf(json, "avatar_url");
  profile.role = textOf(json, "role");
  profile.registryKey = textOf(json, "registry_key");
  return profile;
}

TotpStatus TotpStatus::fromJson(const QJsonObject& json) {
  TotpStatus status;
  // Nothing is converted: a text such as "yes" is no JSON boolean and reads as false.
  status.enrolled = json.value(QLatin1String("enrolled")).toBool(false);
  status.required = json.value(QLatin1String("required")).toBool(false);
  return status;
}

QCoro::Task<UserProfile> NasSettingsRepository::getProfile() {
  const QJsonObject reply = co_await fetchObject(connected(client_), HttpRequest::get(QStringLiteral("/api/v1/me")));
  co_return UserProfile::fromJson(reply);
}

QCoro::Task<TotpStatus> NasSettingsRepository::getTotpStatus() {
  const QJsonObject reply =
      co_await fetchObject(connected(client_), HttpRequest::get(QStringLiteral("/api/v1/auth/totp")));
  co_return TotpStatus::fromJson(reply);
}

QCoro::Task<void> NasSettingsRepository::updateProfile(QString email, QString displayName,
                                                       std::optional<QString> avatarUrl) {
  std::shared_ptr<HttpClient> client = connected(client_);
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("display_name"), displayName);
  body.insert(QStringLiteral("email"), email);
  // Without a value the key is left out altogether, not sent as null or as an empty text.
  if (avatarUrl) body.insert(QStringLiteral("avatar_url"), *avatarUrl);
  try {
    // Fetched directly and the reply dropped: through fetchObject, a successful answer that is no
    // JSON object would fail the call.
    co_await client->fetch(
        HttpRequest::put(QStringLiteral("/api/v1/me"), HttpBody::fromBytes(body.toText(), "application/json")));
  } catch (const HttpFailure& failure) {
    throw ApiException::fromDioError(failure);
  }
}

QCoro::Task<TotpSetupResult> NasSettingsRepository::setupTotp(std::optional<QString> totpToken) {
  std::shared_ptr<HttpClient> client = connected(client_);
  OrderedJson body = OrderedJson::object();
  // Without a token the body stays the empty object, "{}".
  if (totpToken) body.insert(QStringLiteral("totp_token"), *totpToken);
  const QJsonObject reply = co_await postObject(client, QStringLiteral("/api/v1/auth/totp/setup"), body.toText());
  TotpSetupResult result;
  result.secret = textOf(reply, "secret");
  result.otpauthUrl = textOf(reply, "otpauth_url");
  co_return result;
}

QCoro::Task<QStringList> NasSettingsRepository::confirmTotp(QString code, std::optional<QString> totpToken) {
  std::shared_ptr<HttpClient> client = connected(client_);
  OrderedJson body = OrderedJson::object();
  // Inserted before the code, so with both given the body reads
  // {"totp_token":"tok","code":"123456"}.
  if (totpToken) body.insert(QStringLiteral("totp_token"), *totpToken);
  body.insert(QStringLiteral("code"), code);
  const QJsonObject reply = co_await postObject(client, QStringLiteral("/api/v1/auth/totp/confirm"), body.toText());
  QStringList codes;
  const QJsonValue list = reply.value(QLatin1String("backup_codes"));
  // A missing or different value leaves the list empty, and an entry that is not text is skipped;
  // neither fails the confirmation.
  if (list.isArray()) {
    for (const QJsonValue& entry : list.toArray()) {
      if (std::optional<QString> text = json_read::asText(entry)) codes.append(*text);
    }
  }
  co_return codes;
}

}  // namespace lk
