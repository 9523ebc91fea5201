#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

#include "core/network/connection_profile.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

// One NAS of the user's account card, as far as the data plane reads and writes it.
struct CardNasEntry {
  QString deviceId;
  QString name;
  QString role;
  EndpointDetails lan;
  CloudflareDetails cloudflare;
  QDateTime lastSeen;
  std::optional<QString> registryKey;    // never empty when set
  std::optional<QString> tombstoneKind;  // set once the NAS was reset or uninstalled
  CustomDomainDetails customDomain;
  P2PDetails p2p;

  bool operator==(const CardNasEntry&) const = default;

  ConnectionProfile toConnectionProfile() const;
  // The loopback addresses of this computer are never stored in a card.
  static CardNasEntry fromConnectionProfile(const ConnectionProfile& profile, const QDateTime& lastSeen,
                                            const QString& role,
                                            const std::optional<QString>& registryKey = std::nullopt);

  // The entry object of the card document: name, role, lan, cloudflare, last_seen,
  // registry_key and tombstone_kind when set, custom_domain, p2p.
  OrderedJson toJson() const;
  // Missing or mistyped names read as empty, blocks as empty blocks, an unreadable
  // last_seen as the epoch; a block with a mistyped value throws JsonFormatError.
  static CardNasEntry fromJson(const QString& deviceId, const QJsonObject& json);
};

}  // namespace lk
