/*
 * Converts a NAS's connection profile to and from JSON, derives changed copies, compares profiles
 * and keeps one in secure storage. Cached text is parsed and split into blocks, and each block's
 * fromJson fills in defaults for absent keys; toJson goes the other way in a fixed key order,
 * which the text comparison relies on. The deriving methods copy the profile and leave the
 * original alone. The storage functions are coroutines that absorb storage failures but let
 * programming errors through.
 */
#include "core/network/connection_profile.h"

#include <QJsonArray>

#include <limits>

#include "core/bugreport/programming_error.h"
#include "core/storage/secure_storage.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// An absent block becomes an empty object, so its fromJson still runs and yields the defaults:
// without "lan" the profile has no addresses and port 7070.
QJsonObject blockOf(const QJsonObject& json, const char* name) {
  return json_read::object(json, key(name)).value_or(QJsonObject());
}

}  // namespace

QString formatProfileDate(const QDateTime& time) { return time.toString(Qt::ISODateWithMs); }

std::optional<QDateTime> parseProfileDate(const QString& text) {
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
  if (!parsed.isValid()) return std::nullopt;
  // A zone designator or offset names an instant: keep it in UTC.
  if (parsed.timeSpec() != Qt::LocalTime) parsed = parsed.toUTC();
  return parsed;
}

OrderedJson EndpointDetails::toJson() const {
  return OrderedJson::object()
      .insert(key("ips"), OrderedJson::stringList(ips))
      .insert(key("port"), port)
      .insert(key("healthy"), healthy);
}

EndpointDetails EndpointDetails::fromJson(const QJsonObject& json) {
  EndpointDetails out;
  out.ips = json_read::textList(json, key("ips")).value_or(QStringList());
  const auto port = json_read::integer(json, key("port"));
  // The JSON integer is wider than int, so it is checked before the cast. Unchecked, 4294974366
  // (2^32 + 7070) would narrow to 7070 and look like a real port.
  if (port && (*port < std::numeric_limits<int>::min() || *port > std::numeric_limits<int>::max()))
    throw JsonFormatError(QStringLiteral("\"port\" is out of range"));
  // The same default as the member initialiser of EndpointDetails::port; the two have to change
  // together.
  out.port = port ? static_cast<int>(*port) : 7070;
  out.healthy = json_read::flag(json, key("healthy")).value_or(false);
  return out;
}

OrderedJson CloudflareDetails::toJson() const {
  OrderedJson out =
      OrderedJson::object().insert(key("enabled"), enabled).insert(key("url"), url).insert(key("healthy"), healthy);
  // An empty note reads back the same as an absent one, so leaving out the key loses nothing.
  if (!portNote.isEmpty()) out.insert(key("port_note"), portNote);
  return out;
}

CloudflareDetails CloudflareDetails::fromJson(const QJsonObject& json) {
  CloudflareDetails out;
  out.enabled = json_read::flag(json, key("enabled")).value_or(false);
  out.url = json_read::text(json, key("url")).value_or(QString());
  out.healthy = json_read::flag(json, key("healthy")).value_or(false);
  out.portNote = json_read::text(json, key("port_note")).value_or(QString());
  return out;
}

OrderedJson CustomDomainDetails::toJson() const {
  OrderedJson out = OrderedJson::object()
                        .insert(key("domain"), domain)
                        .insert(key("enabled"), enabled)
                        .insert(key("healthy"), healthy);
  if (certExpiry) out.insert(key("cert_expiry"), formatProfileDate(*certExpiry));
  return out;
}

CustomDomainDetails CustomDomainDetails::fromJson(const QJsonObject& json) {
  CustomDomainDetails out;
  out.domain = json_read::text(json, key("domain")).value_or(QString());
  out.enabled = json_read::flag(json, key("enabled")).value_or(false);
  out.healthy = json_read::flag(json, key("healthy")).value_or(false);
  // A date that does not parse leaves certExpiry unset instead of failing the read; toJson then
  // leaves the key out.
  if (const auto expiry = json_read::text(json, key("cert_expiry"))) out.certExpiry = parseProfileDate(*expiry);
  return out;
}

OrderedJson ConnectionProfile::toJson() const {
  return OrderedJson::object()
      .insert(key("device_id"), deviceId)
      .insert(key("device_name"), deviceName)
      .insert(key("lan"), lan.toJson())
      .insert(key("cloudflare"), cloudflare.toJson())
      .insert(key("custom_domain"), customDomain.toJson())
      .insert(key("p2p"), p2p.toJson());
}

ConnectionProfile ConnectionProfile::fromJson(const QJsonObject& json) {
  ConnectionProfile out;
  out.deviceId = json_read::text(json, key("device_id")).value_or(QString());
  out.deviceName = json_read::text(json, key("device_name")).value_or(QString());
  out.lan = EndpointDetails::fromJson(blockOf(json, "lan"));
  out.cloudflare = CloudflareDetails::fromJson(blockOf(json, "cloudflare"));
  out.customDomain = CustomDomainDetails::fromJson(blockOf(json, "custom_domain"));
  out.p2p = P2PDetails::fromJson(blockOf(json, "p2p"));
  return out;
}

ConnectionProfile ConnectionProfile::fromJsonText(const QByteArray& text) {
  const QJsonValue document = json_read::parse(text);
  // An array or a bare number is valid JSON too. Without this check toObject() would give an empty
  // object, and the result would be a blank profile made of defaults.
  if (!document.isObject()) throw JsonFormatError(QStringLiteral("a connection profile is not an object"));
  return fromJson(document.toObject());
}

ConnectionProfile ConnectionProfile::copyWithLanIps(const QStringList& ips, int port,
                                                    const std::optional<QString>& name) const {
  ConnectionProfile out = *this;
  // The values go in by position, so they depend on the member order ips, port, healthy in
  // EndpointDetails.
  out.lan = EndpointDetails{ips, port, true};
  if (name && !name->isEmpty()) out.deviceName = *name;
  return out;
}

ConnectionProfile ConnectionProfile::withFirstLanIp(const QString& ip, int port,
                                                    const std::optional<QString>& name) const {
  // With addresses A, B kept, a new C gives C, A, B, while B gives B, A: the loop skips the
  // address already placed first, so it does not appear twice.
  QStringList ips{ip};
  for (const QString& other : lan.ips) {
    if (other != ip) ips << other;
  }
  return copyWithLanIps(ips, port, name);
}

ConnectionProfile ConnectionProfile::withRemoteAccessBlocks(const CloudflareDetails& cloudflareBlock,
                                                            const CustomDomainDetails& customDomainBlock,
                                                            const P2PDetails& p2pBlock) const {
  ConnectionProfile out = *this;
  out.cloudflare = cloudflareBlock;
  out.customDomain = customDomainBlock;
  out.p2p = p2pBlock;
  return out;
}

ConnectionProfile ConnectionProfile::withRemoteAccessFrom(const ConnectionProfile& other) const {
  ConnectionProfile out = withRemoteAccessBlocks(other.cloudflare, other.customDomain, other.p2p);
  // The id check guards the name alone; the remote blocks above are taken over whatever the other
  // profile's id is.
  if (other.deviceId == deviceId && !other.deviceName.isEmpty()) out.deviceName = other.deviceName;
  return out;
}

namespace {
// The enabled flag does not count, so a block that is enabled but has no keys is empty. A single
// key is enough to make it non-empty.
bool p2pEmpty(const P2PDetails& p2p) {
  return p2p.publicKey.isEmpty() && p2p.certFingerprint.isEmpty() && p2p.signalKey.isEmpty();
}
}  // namespace

ConnectionProfile ConnectionProfile::fillRemoteAccessFrom(const ConnectionProfile& other) const {
  ConnectionProfile out = *this;
  // Blocks are replaced whole, health flag included, and never merged field by field. A tunnel
  // that is enabled but has no URL counts as filled and stays.
  if (!cloudflare.enabled && cloudflare.url.isEmpty()) out.cloudflare = other.cloudflare;
  if (customDomain.domain.isEmpty()) out.customDomain = other.customDomain;
  if (p2pEmpty(p2p)) out.p2p = other.p2p;
  return out;
}

bool ConnectionProfile::remoteAccessIncomplete() const {
  // The exact opposite of the three tests in fillRemoteAccessFrom: true means at least one block
  // there would be taken from the other profile. Change both together.
  const bool complete =
      !p2pEmpty(p2p) && (cloudflare.enabled || !cloudflare.url.isEmpty()) && !customDomain.domain.isEmpty();
  return !complete;
}

namespace {
// Equal blocks give equal text because toJson writes its keys in a fixed order. A field added to
// toJson is therefore compared without further work here.
QByteArray remoteBlocksText(const ConnectionProfile& profile) {
  return OrderedJson::array()
      .append(profile.cloudflare.toJson())
      .append(profile.customDomain.toJson())
      .append(profile.p2p.toJson())
      .toText();
}
}  // namespace

bool ConnectionProfile::remoteAccessDiffersFrom(const ConnectionProfile& other) const {
  return remoteBlocksText(*this) != remoteBlocksText(other);
}

bool ConnectionProfile::remoteRoutesDifferFrom(const ConnectionProfile& other) const {
  // Fields are listed by hand, so a new one that defines a route must be added here. If only a
  // healthy flag flips, this gives false while remoteAccessDiffersFrom gives true.
  const bool same = cloudflare.enabled == other.cloudflare.enabled && cloudflare.url == other.cloudflare.url &&
                    customDomain.enabled == other.customDomain.enabled &&
                    customDomain.domain == other.customDomain.domain && p2p.enabled == other.p2p.enabled &&
                    p2p.publicKey == other.p2p.publicKey && p2p.certFingerprint == other.p2p.certFingerprint &&
                    p2p.signalKey == other.p2p.signalKey;
  return !same;
}

QStringList ConnectionProfile::lanHintsFrom(const ConnectionProfile& fresher) const {
  if (fresher.deviceId != deviceId) return {};
  QStringList out;
  for (const QString& ip : fresher.lan.ips) {
    // Skips just the address already tried first, and only on the same port. With A first here and
    // A, B in the fresher profile, the hints are B; if the port has changed, they are A and B.
    if (!lan.ips.isEmpty() && ip == lan.ips.first() && fresher.lan.port == lan.port) continue;
    out << ip;
  }
  return out;
}

// The storage is the application's one instance and outlives these calls.
QCoro::Task<void> ConnectionProfile::persist(SecureStorage& storage, ConnectionProfile profile) {
  const QString text = QString::fromUtf8(profile.toJsonText());
  try {
    co_await storage.write(QString::fromLatin1(kCacheKey), text);
  } catch (...) {
    // Takes no argument and works on the exception being handled, so it must be called inside the
    // catch block.
    rethrowIfProgrammingError(QStringLiteral("network"));
    // The previous entry stays; nothing is reported.
  }
}

QCoro::Task<std::optional<ConnectionProfile>> ConnectionProfile::loadCached(SecureStorage& storage) {
  // Declared outside the try so that reading and parsing have separate handlers: the first absorbs
  // storage failures, the second format errors alone.
  std::optional<QString> text;
  try {
    text = co_await storage.read(QString::fromLatin1(kCacheKey));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("network"));
    co_return std::nullopt;
  }
  if (!text) co_return std::nullopt;
  try {
    // Turns the stored string back into the UTF-8 bytes that persist started from.
    co_return fromJsonText(text->toUtf8());
  } catch (const JsonFormatError&) {
    co_return std::nullopt;
  }
}

QCoro::Task<void> ConnectionProfile::clear(SecureStorage& storage) {
  try {
    co_await storage.remove(QString::fromLatin1(kCacheKey));
  } catch (...) {
    // If this returns, the failure was an ordinary one and the caller carries on as after a
    // successful removal.
    rethrowIfProgrammingError(QStringLiteral("network"));
  }
}

}  // namespace lk
