// The NAS's single-sign-on configuration: any JSON text. An object either reads or
// refuses with JsonFormatError; what reads, written back with the same keys, reads
// back the same (the rules in their order included).
#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>

#include "features/settings/sso_config.h"
#include "support/json_input.h"

namespace {

QJsonObject written(const lk::SsoConfig& config) {
  QJsonArray rules;
  for (const lk::SsoRoleMapping& mapping : config.mappings)
    rules.append(
        QJsonObject{{QStringLiteral("group_value"), mapping.groupValue}, {QStringLiteral("role"), mapping.role}});
  return {{QStringLiteral("configured"), config.configured},
          {QStringLiteral("issuer"), config.issuer},
          {QStringLiteral("client_id"), config.clientId},
          {QStringLiteral("display_name"), config.displayName},
          {QStringLiteral("enabled"), config.enabled},
          {QStringLiteral("groups_claim_name"), config.groupsClaimName},
          {QStringLiteral("extra_scopes"), config.extraScopes},
          {QStringLiteral("mappings"), rules}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
  if (!json || !json->isObject()) return 0;
  lk::fuzz::tryRead([&] {
    const lk::SsoConfig config = lk::SsoConfig::fromJson(json->toObject());
    const QJsonArray sent = json->toObject().value(QLatin1String("mappings")).toArray();
    if (config.mappings.size() != sent.size()) std::abort();
    lk::SsoConfig again;
    try {
      again = lk::SsoConfig::fromJson(written(config));
    } catch (...) {
      std::abort();  // what was read must read back
    }
    if (!(again == config)) std::abort();
  });
  return 0;
}
