#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/p2p/p2p_details.h"
#include "core/utils/json/json_read.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

class SecureStorage;

// The local-network endpoint of a NAS.
struct EndpointDetails {
  // Addresses as received (written into URLs only after validation, see
  // route_urls.h); the first is the preferred one.
  QStringList ips;
  int port = 7070;
  bool healthy = false;

  bool operator==(const EndpointDetails&) const = default;
  OrderedJson toJson() const;
  static EndpointDetails fromJson(const QJsonObject& json);  // throws JsonFormatError
};

// The NAS's Cloudflare tunnel.
struct CloudflareDetails {
  bool enabled = false;
  QString url;  // the tunnel's base URL
  bool healthy = false;
  QString portNote;

  bool operator==(const CloudflareDetails&) const = default;
  OrderedJson toJson() const;
  static CloudflareDetails fromJson(const QJsonObject& json);
};

// The NAS's own domain.
struct CustomDomainDetails {
  QString domain;  // host name without scheme, maybe with ":port"
  bool enabled = false;
  bool healthy = false;
  std::optional<QDateTime> certExpiry;

  bool operator==(const CustomDomainDetails&) const = default;
  OrderedJson toJson() const;
  static CustomDomainDetails fromJson(const QJsonObject& json);
};

// How one NAS can be reached. An immutable value: every operation returns a new
// profile. Its JSON form is shared with the NAS's connection-profile answer and
// the account card, so every reader of a profile uses fromJson.
struct ConnectionProfile {
  static constexpr const char* kCacheKey = "cached_connection_profile";

  QString deviceId;
  QString deviceName;
  EndpointDetails lan;
  CloudflareDetails cloudflare;
  CustomDomainDetails customDomain;
  P2PDetails p2p;

  bool operator==(const ConnectionProfile&) const = default;

  // Keys in the fixed order device_id, device_name, lan, cloudflare, custom_domain,
  // p2p; port_note only when non-empty, cert_expiry only when set.
  OrderedJson toJson() const;
  QByteArray toJsonText() const { return toJson().toText(); }
  // Absent or null keys take their defaults; a value of the wrong type throws
  // JsonFormatError (the whole read fails).
  static ConnectionProfile fromJson(const QJsonObject& json);
  // Parses text first; text that is not a JSON object throws JsonFormatError.
  static ConnectionProfile fromJsonText(const QByteArray& text);

  // lan replaced by the addresses and port, marked healthy; the name only when a
  // non-empty one is given.
  ConnectionProfile copyWithLanIps(const QStringList& ips, int port,
                                   const std::optional<QString>& name = std::nullopt) const;
  // The same with an address that answered as this NAS first and the others behind it
  // in their order.
  ConnectionProfile withFirstLanIp(const QString& ip, int port,
                                   const std::optional<QString>& name = std::nullopt) const;
  ConnectionProfile withRemoteAccessBlocks(const CloudflareDetails& cloudflareBlock,
                                           const CustomDomainDetails& customDomainBlock,
                                           const P2PDetails& p2pBlock) const;
  // Id and lan kept; the three remote blocks from other; other's name when it is
  // the same device and has one.
  ConnectionProfile withRemoteAccessFrom(const ConnectionProfile& other) const;
  // Fills only the empty remote blocks from other.
  ConnectionProfile fillRemoteAccessFrom(const ConnectionProfile& other) const;
  // False only with P2P keys, an enabled or addressed tunnel and a custom domain.
  bool remoteAccessIncomplete() const;
  // The JSON of [cloudflare, custom_domain, p2p] differs (health flags count).
  bool remoteAccessDiffersFrom(const ConnectionProfile& other) const;
  // The route-defining values differ (health, port note and expiry do not count).
  bool remoteRoutesDifferFrom(const ConnectionProfile& other) const;
  // The LAN addresses worth trying from a fresher copy of this NAS's profile.
  QStringList lanHintsFrom(const ConnectionProfile& fresher) const;

  // The cache in secure storage under "cached_connection_profile". persist and
  // clear swallow storage errors; loadCached gives none for a missing, unreadable
  // or mistyped entry (which it leaves in place) and never fails.
  static QCoro::Task<void> persist(SecureStorage& storage, ConnectionProfile profile);
  static QCoro::Task<std::optional<ConnectionProfile>> loadCached(SecureStorage& storage);
  static QCoro::Task<void> clear(SecureStorage& storage);
};

// ISO-8601 as the profile writes dates: UTC with milliseconds and "Z"
// ("2026-03-01T09:30:05.000Z"); other zones with their offset.
QString formatProfileDate(const QDateTime& time);
// ISO-8601 date-time; none when it does not parse. A zone designator gives UTC.
std::optional<QDateTime> parseProfileDate(const QString& text);

}  // namespace lk
