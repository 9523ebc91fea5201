/*
 * Converts the single sign-on settings between the NAS's JSON and the client's types.
 * SsoConfig::fromJson reads the whole reply and hands each rule to SsoRoleMapping::fromJson;
 * toJson exists for the rules alone, as the repository builds the rest of the body itself.
 */
#include "features/settings/sso_config.h"

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

QString textOr(const QJsonObject& json, const char* key) {
  return json_read::text(json, QLatin1String(key)).value_or(QString());
}

}  // namespace

// The role stays plain text, so a role name this client does not know is kept and goes back
// unchanged through toJson.
SsoRoleMapping SsoRoleMapping::fromJson(const QJsonObject& json) {
  return {.groupValue = textOr(json, "group_value"), .role = textOr(json, "role")};
}

OrderedJson SsoRoleMapping::toJson() const {
  OrderedJson json = OrderedJson::object();
  json.insert(QStringLiteral("group_value"), groupValue);
  json.insert(QStringLiteral("role"), role);
  return json;
}

SsoConfig SsoConfig::fromJson(const QJsonObject& json) {
  SsoConfig config;
  config.configured = json_read::flag(json, QStringLiteral("configured")).value_or(false);
  config.issuer = textOr(json, "issuer");
  config.clientId = textOr(json, "client_id");
  config.displayName = textOr(json, "display_name");
  config.enabled = json_read::flag(json, QStringLiteral("enabled")).value_or(false);
  config.groupsClaimName = textOr(json, "groups_claim_name");
  config.extraScopes = textOr(json, "extra_scopes");
  for (const QJsonObject& mapping : json_read::objectList(json, QStringLiteral("mappings")))
    config.mappings.append(SsoRoleMapping::fromJson(mapping));
  return config;
}

}  // namespace lk
