/*
 * Converts a card entry between its three forms: the struct, the connection profile used for route
 * finding, and the JSON of the card document or local cache. Reading is lenient about names and
 * blocks, so an incomplete card still gives an entry, while the nested blocks are parsed by their
 * own types. The device id stands outside the JSON object, so it is passed in on reading and is
 * not written by toJson. The candidate URL list is built from the LAN block alone.
 */
#include "core/nas_plane/data_plane_card_entry.h"

#include <QJsonValue>

#include "core/network/route_urls.h"
#include "core/utils/json/json_read.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// A member that is missing, null, an array or a scalar gives an empty object, so the block parsers
// in fromJson always get an object to read.
QJsonObject objectOr(const QJsonObject& json, const char* name) {
  const QJsonValue value = json.value(key(name));
  return value.isObject() ? value.toObject() : QJsonObject();
}

// Missing and non-text values both end up as empty text here; a caller that must tell "none" from
// "empty" uses nonEmptyText.
QString textOr(const QJsonObject& json, const char* name) {
  return json_read::asText(json.value(key(name))).value_or(QString());
}

// Keeps the rule that registryKey and tombstoneKind are unset rather than empty: "registry_key":
// "" and a missing registry_key both give none.
std::optional<QString> nonEmptyText(const QJsonObject& json, const char* name) {
  const QString text = textOr(json, name);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

ConnectionProfile CardNasEntry::toConnectionProfile() const {
  ConnectionProfile profile;
  profile.deviceId = deviceId;
  profile.deviceName = name;
  profile.lan = lan;
  profile.cloudflare = cloudflare;
  profile.customDomain = customDomain;
  profile.p2p = p2p;
  return profile;
}

// The profile carries no role, last-seen time or registry key, so the caller supplies them. The
// tombstone and the pending mark keep their defaults: none and false.
CardNasEntry CardNasEntry::fromConnectionProfile(const ConnectionProfile& profile, const CardTime& lastSeen,
                                                 const QString& role, const std::optional<QString>& registryKey) {
  CardNasEntry entry;
  entry.deviceId = profile.deviceId;
  entry.name = profile.deviceName;
  entry.role = role;
  entry.lan = profile.lan;
  entry.lan.ips.removeAll(QStringLiteral("127.0.0.1"));
  entry.lan.ips.removeAll(QStringLiteral("::1"));
  entry.cloudflare = profile.cloudflare;
  entry.lastSeen = lastSeen;
  entry.registryKey = registryKey;
  entry.customDomain = profile.customDomain;
  entry.p2p = profile.p2p;
  return entry;
}

CardNasEntry CardNasEntry::copyWith(std::optional<bool> pending, std::optional<QString> tombstone) const {
  CardNasEntry copy = *this;
  if (pending) copy.pendingSync = *pending;
  // An unset argument leaves the copy's kind as it was, which is why a kind cannot be cleared this
  // way.
  if (tombstone) copy.tombstoneKind = std::move(tombstone);
  return copy;
}

// Compares member by member because the defaulted operator== would also count the fields left out
// here. A field added to the entry or its blocks has to be added here too, or a change to it goes
// unnoticed.
bool CardNasEntry::hasSameData(const CardNasEntry& o) const {
  return deviceId == o.deviceId && name == o.name && role == o.role && lastSeen == o.lastSeen &&
         registryKey == o.registryKey && tombstoneKind == o.tombstoneKind && lan.port == o.lan.port &&
         lan.healthy == o.lan.healthy && lan.ips == o.lan.ips && cloudflare.enabled == o.cloudflare.enabled &&
         cloudflare.url == o.cloudflare.url && cloudflare.healthy == o.cloudflare.healthy &&
         customDomain.enabled == o.customDomain.enabled && customDomain.domain == o.customDomain.domain &&
         customDomain.healthy == o.customDomain.healthy && p2p.enabled == o.p2p.enabled &&
         p2p.publicKey == o.p2p.publicKey && p2p.certFingerprint == o.p2p.certFingerprint &&
         p2p.signalKey == o.p2p.signalKey;
}

QStringList CardNasEntry::candidateUrls(const std::optional<QString>& servingOrigin) const {
  return candidateUrlsFor(lan, servingOrigin);
}

// The first address in card order, with no check that it answers or forms a valid URL.
std::optional<QString> CardNasEntry::primaryAddress() const {
  if (lan.ips.isEmpty()) return std::nullopt;
  return lan.ips.first();
}

OrderedJson CardNasEntry::toJson() const {
  OrderedJson out = OrderedJson::object()
                        .insert(key("name"), name)
                        .insert(key("role"), role)
                        .insert(key("lan"), lan.toJson())
                        .insert(key("cloudflare"), cloudflare.toJson())
                        .insert(key("last_seen"), lastSeen.toText());
  // The optional members are left out when unset, not written as null or empty text; nonEmptyText
  // reads their absence back as none.
  if (registryKey) out.insert(key("registry_key"), *registryKey);
  if (tombstoneKind) out.insert(key("tombstone_kind"), *tombstoneKind);
  out.insert(key("custom_domain"), customDomain.toJson());
  out.insert(key("p2p"), p2p.toJson());
  return out;
}

// Extends toJson instead of listing the members again, so both forms stay alike up to the added
// mark, and fromJson can read either.
OrderedJson CardNasEntry::toCacheJson() const {
  OrderedJson out = toJson();
  out.insert(key("pending_sync"), pendingSync);
  return out;
}

CardNasEntry CardNasEntry::fromJson(const QString& deviceId, const QJsonObject& json) {
  CardNasEntry entry;
  entry.deviceId = deviceId;
  entry.name = textOr(json, "name");
  entry.role = textOr(json, "role");
  entry.lan = EndpointDetails::fromJson(objectOr(json, "lan"));
  entry.cloudflare = CloudflareDetails::fromJson(objectOr(json, "cloudflare"));
  entry.lastSeen = CardTime::parse(textOr(json, "last_seen"));
  entry.registryKey = nonEmptyText(json, "registry_key");
  entry.tombstoneKind = nonEmptyText(json, "tombstone_kind");
  // Comparing with a JSON value instead of converting means that 1 or the text "true" reads as
  // false.
  entry.pendingSync = json.value(key("pending_sync")) == QJsonValue(true);
  entry.customDomain = CustomDomainDetails::fromJson(objectOr(json, "custom_domain"));
  entry.p2p = P2PDetails::fromJson(objectOr(json, "p2p"));
  return entry;
}

QStringList candidateUrlsFor(const EndpointDetails& lan, const std::optional<QString>& servingOrigin) {
  QStringList urls;
  // The serving origin is taken as it stands, without passing through lanBaseUrl. Nothing is
  // deduplicated, so an origin equal to a LAN URL is listed twice.
  if (servingOrigin) urls.append(*servingOrigin);
  for (const QString& address : lan.ips) {
    if (const std::optional<QString> url = lanBaseUrl(address, lan.port)) urls.append(*url);
  }
  return urls;
}

}  // namespace lk
