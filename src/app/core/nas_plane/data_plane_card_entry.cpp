#include "core/nas_plane/data_plane_card_entry.h"

#include <QJsonValue>

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

QJsonObject objectOr(const QJsonObject& json, const char* name) {
  const QJsonValue value = json.value(key(name));
  return value.isObject() ? value.toObject() : QJsonObject();
}

QString textOr(const QJsonObject& json, const char* name) {
  return json_read::asText(json.value(key(name))).value_or(QString());
}

std::optional<QString> nonEmptyText(const QJsonObject& json, const char* name) {
  const QString text = textOr(json, name);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

QDateTime epoch() { return QDateTime::fromMSecsSinceEpoch(0); }

QString formatCardTime(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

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

CardNasEntry CardNasEntry::fromConnectionProfile(const ConnectionProfile& profile, const QDateTime& lastSeen,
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

OrderedJson CardNasEntry::toJson() const {
  OrderedJson out = OrderedJson::object()
                        .insert(key("name"), name)
                        .insert(key("role"), role)
                        .insert(key("lan"), lan.toJson())
                        .insert(key("cloudflare"), cloudflare.toJson())
                        .insert(key("last_seen"), formatCardTime(lastSeen.isValid() ? lastSeen : epoch()));
  if (registryKey) out.insert(key("registry_key"), *registryKey);
  if (tombstoneKind) out.insert(key("tombstone_kind"), *tombstoneKind);
  out.insert(key("custom_domain"), customDomain.toJson());
  out.insert(key("p2p"), p2p.toJson());
  return out;
}

CardNasEntry CardNasEntry::fromJson(const QString& deviceId, const QJsonObject& json) {
  CardNasEntry entry;
  entry.deviceId = deviceId;
  entry.name = textOr(json, "name");
  entry.role = textOr(json, "role");
  entry.lan = EndpointDetails::fromJson(objectOr(json, "lan"));
  entry.cloudflare = CloudflareDetails::fromJson(objectOr(json, "cloudflare"));
  entry.lastSeen = parseProfileDate(textOr(json, "last_seen")).value_or(epoch());
  entry.registryKey = nonEmptyText(json, "registry_key");
  entry.tombstoneKind = nonEmptyText(json, "tombstone_kind");
  entry.customDomain = CustomDomainDetails::fromJson(objectOr(json, "custom_domain"));
  entry.p2p = P2PDetails::fromJson(objectOr(json, "p2p"));
  return entry;
}

}  // namespace lk
