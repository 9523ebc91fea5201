#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

#include "core/network/connection_profile.h"
#include "core/p2p/p2p_details.h"

namespace lk {

// The three remote blocks of a connection profile that a remote-access change
// replaces (ConnectionManager::applyRemoteAccess takes them).
struct ProfileBlocks {
  CloudflareDetails cloudflare;
  CustomDomainDetails customDomain;
  P2PDetails p2p;
  bool operator==(const ProfileBlocks&) const = default;
};

// What RemoteAccessConfig::copyWith may change; a field not given keeps its value.
struct RemoteAccessChanges {
  std::optional<bool> cloudflareEnabled;
  std::optional<QString> cloudflareHostname;
  std::optional<QString> cloudflareUrl;
  std::optional<bool> customDomainEnabled;
  std::optional<bool> larkspenAddress;
  std::optional<bool> p2pEnabled;
};

// The NAS's remote-access settings (GET /api/v1/admin/remote-access). The default
// value is the empty configuration.
struct RemoteAccessConfig {
  bool cloudflareEnabled = false;
  QString cloudflareUrl;
  bool cloudflareConfigured = false;
  QString cloudflareHostname;
  QString customDomain;
  bool customDomainEnabled = false;
  QString acmeEmail;
  bool p2pEnabled = false;
  QString natType = QStringLiteral("unknown");
  bool larkspenAddress = false;
  QString larkspenAddressWarning;
  bool larkspenAddressDisabled = false;

  // Strict: a key of another JSON type throws JsonFormatError.
  static RemoteAccessConfig fromJson(const QJsonObject& json);
  RemoteAccessConfig copyWith(const RemoteAccessChanges& changes) const;
  // The blocks of the active profile this configuration makes: health, notes, expiry
  // and keys stay the profile's own.
  ProfileBlocks toProfileBlocks(const ConnectionProfile& profile) const;
  bool operator==(const RemoteAccessConfig&) const = default;
};

// One DNS zone of a Cloudflare account.
struct CloudflareZone {
  QString id;
  QString name;

  static CloudflareZone fromJson(const QJsonObject& json);
  bool operator==(const CloudflareZone&) const = default;
};

}  // namespace lk
