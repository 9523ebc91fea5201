/*
 * Reads, stores and tries out the NAS's single sign-on settings through one admin path. Reading
 * and storing both turn the reply into an SsoConfig, so after a store the caller holds what the
 * NAS answered and not its own arguments. The connection test sends a smaller body and drops the
 * reply.
 */
#include "core/http/http_client.h"
#include "core/utils/json/ordered_json.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

const QString kSsoPath = QStringLiteral("/api/v1/admin/sso");

HttpBody jsonBody(const OrderedJson& body) { return HttpBody::fromBytes(body.toText(), "application/json"); }

}  // namespace

QCoro::Task<SsoConfig> SettingsRepository::getSsoConfig() {
  HttpRequest request = HttpRequest::get(kSsoPath);
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return SsoConfig::fromJson(reply);
}

// The body carries all eight keys whatever changed. The client secret has to come from the caller
// each time, since the SsoConfig of an earlier read does not hold it.
QCoro::Task<SsoConfig> SettingsRepository::setSsoConfig(QString issuer, QString clientId, QString clientSecret,
                                                        QString displayName, bool enabled, QString groupsClaimName,
                                                        QString extraScopes, QList<SsoRoleMapping> mappings) {
  // The list order is kept because the first matching rule wins: swapping two rules can change the
  // role of a user who is in both groups.
  OrderedJson rules = OrderedJson::array();
  for (const SsoRoleMapping& mapping : mappings) rules.append(mapping.toJson());
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("issuer"), issuer);
  body.insert(QStringLiteral("client_id"), clientId);
  body.insert(QStringLiteral("client_secret"), clientSecret);
  body.insert(QStringLiteral("display_name"), displayName);
  body.insert(QStringLiteral("enabled"), enabled);
  body.insert(QStringLiteral("groups_claim_name"), groupsClaimName);
  body.insert(QStringLiteral("extra_scopes"), extraScopes);
  body.insert(QStringLiteral("mappings"), std::move(rules));
  HttpRequest request = HttpRequest::put(kSsoPath, jsonBody(body));
  const QJsonObject reply = co_await fetchObject(std::move(request));
  co_return SsoConfig::fromJson(reply);
}

// The client id comes before the issuer here, the reverse of setSsoConfig. Both are QString, so
// swapped arguments still compile.
QCoro::Task<void> SettingsRepository::testSsoConnection(QString clientId, QString issuer) {
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("issuer"), issuer);
  body.insert(QStringLiteral("client_id"), clientId);
  HttpRequest request = HttpRequest::post(kSsoPath + QStringLiteral("/test"), jsonBody(body));
  // Its reply is not read: any answer body goes (an error body is still read).
  request.responseType = ResponseType::bytes;
  // The NAS asks the identity provider meanwhile.
  request.receiveTimeoutMs = 60000;
  co_await send(std::move(request));
}

}  // namespace lk
