#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include "core/utils/json/ordered_json.h"

namespace lk {

// One group-to-role rule of single sign-on; the NAS applies the first that matches.
struct SsoRoleMapping {
  QString groupValue;
  QString role;

  // Both texts empty when absent or null; another JSON type is JsonFormatError.
  static SsoRoleMapping fromJson(const QJsonObject& json);
  OrderedJson toJson() const;  // {group_value, role}
  bool operator==(const SsoRoleMapping&) const = default;
};

// The NAS's single-sign-on configuration (GET /api/v1/admin/sso). The client secret is
// write-only: the NAS never answers it and nothing here holds it.
struct SsoConfig {
  bool configured = false;
  QString issuer;
  QString clientId;
  QString displayName;
  bool enabled = false;
  QString groupsClaimName;
  QString extraScopes;
  QList<SsoRoleMapping> mappings;  // in the NAS's order

  // Strict: absent or null keys take their defaults, any other JSON type fails the
  // whole reply with JsonFormatError; `mappings` must be a list of objects.
  static SsoConfig fromJson(const QJsonObject& json);
  bool operator==(const SsoConfig&) const = default;
};

}  // namespace lk
