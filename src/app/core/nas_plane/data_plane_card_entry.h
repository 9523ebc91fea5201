#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/nas_plane/card_time.h"
#include "core/network/connection_profile.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

// One NAS of the user's account card: how to reach it, the user's role there, its
// registry key and whether the registry reports it removed. Read by the data plane
// and written through the account-card store.
struct CardNasEntry {
  QString deviceId;
  QString name;
  QString role;
  EndpointDetails lan;
  CloudflareDetails cloudflare;
  CardTime lastSeen;
  std::optional<QString> registryKey;    // never empty when set
  std::optional<QString> tombstoneKind;  // set once the NAS was reset ("reset") or uninstalled
  // Local only: the cloud has not seen this entry as it stands.
  bool pendingSync = false;
  CustomDomainDetails customDomain;
  P2PDetails p2p;

  bool operator==(const CardNasEntry&) const = default;

  ConnectionProfile toConnectionProfile() const;
  // The loopback addresses of this computer are never stored in a card.
  static CardNasEntry fromConnectionProfile(const ConnectionProfile& profile, const CardTime& lastSeen,
                                            const QString& role,
                                            const std::optional<QString>& registryKey = std::nullopt);

  // Only the given fields replaced; a tombstone kind can be set, never cleared.
  CardNasEntry copyWith(std::optional<bool> pendingSync, std::optional<QString> tombstoneKind = std::nullopt) const;
  // Equal in everything a card change can touch: every field but the pending mark,
  // the tunnel's port note and the custom domain's certificate expiry.
  bool hasSameData(const CardNasEntry& other) const;

  QStringList candidateUrls(const std::optional<QString>& servingOrigin = std::nullopt) const;
  std::optional<QString> primaryAddress() const;

  // The entry object of the card document: name, role, lan, cloudflare, last_seen,
  // registry_key and tombstone_kind when set, custom_domain, p2p.
  OrderedJson toJson() const;
  // The same with pending_sync last (the local cache form).
  OrderedJson toCacheJson() const;
  // Missing or mistyped names read as empty, blocks as empty blocks, an unreadable
  // last_seen as the epoch, empty registry_key and tombstone_kind as none,
  // pending_sync as true only for the JSON literal true; a block with a mistyped
  // value throws JsonFormatError.
  static CardNasEntry fromJson(const QString& deviceId, const QJsonObject& json);
};

// The base URLs to probe for a NAS: the serving origin first when there is one, then
// "http://address:port" for each LAN address in order. The addresses come from
// outside (the card, the NAS): an address that gives no URL (not a plain host, a port
// out of range) is skipped, and an IPv6 address is bracketed (lanBaseUrl).
QStringList candidateUrlsFor(const EndpointDetails& lan, const std::optional<QString>& servingOrigin = std::nullopt);

}  // namespace lk
