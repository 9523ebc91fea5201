#include "features/auth/settings_repository.h"

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/http/http_failure.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

namespace {

QString textOf(const QJsonObject& json, const char* key) {
  return json_read::asText(json.value(QLatin1String(key))).value_or(QString());
}

std::shared_ptr<HttpClient> connected(const NasSettingsRepository::ClientProvider& provider) {
  std::shared_ptr<HttpClient> client = provider ? provider() : nullptr;
  if (!client)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return client;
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

QCoro::Task<UserProfile> NasSettingsRepository::getProfile() {
  std::shared_ptr<HttpClient> client = connected(client_);
  HttpResponse response;
  try {
    response = co_await client->fetch(HttpRequest::get(QStringLiteral("/api/v1/me")));
  } catch (const HttpFailure& failure) {
    throw ApiException::fromDioError(failure);
  }
  if (!response.json.isObject()) throw JsonFormatError(QStringLiteral("the profile is not a JSON object"));
  co_return UserProfile::fromJson(response.json.toObject());
}

QCoro::Task<void> NasSettingsRepository::updateProfile(QString email, QString displayName,
                                                       std::optional<QString> avatarUrl) {
  std::shared_ptr<HttpClient> client = connected(client_);
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("display_name"), displayName);
  body.insert(QStringLiteral("email"), email);
  if (avatarUrl) body.insert(QStringLiteral("avatar_url"), *avatarUrl);
  try {
    co_await client->fetch(
        HttpRequest::put(QStringLiteral("/api/v1/me"), HttpBody::fromBytes(body.toText(), "application/json")));
  } catch (const HttpFailure& failure) {
    throw ApiException::fromDioError(failure);
  }
}

}  // namespace lk
