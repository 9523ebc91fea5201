/*
 * Builds NasDevice records from decoded JSON answers and puts candidate ports in order.
 * nasDeviceFromInfo makes the record, and claimInfoChanges yields a partial update for copyWith to
 * lay over it. No function here keeps state or does I/O.
 */
#include "core/network/nas_device.h"

#include "core/network/connection_profile.h"
#include "core/utils/json/json_read.h"

namespace lk {

NasPlatform nasPlatformFromText(const std::optional<QString>& text) {
  const QString lowered = text.value_or(QStringLiteral("desktop")).toLower();
  return lowered.contains(QLatin1String("pi")) ? NasPlatform::pi : NasPlatform::desktop;
}

NasDevice NasDevice::copyWith(const NasDeviceChanges& changes) const {
  NasDevice out = *this;
  if (changes.id) out.id = *changes.id;
  if (changes.name) out.name = *changes.name;
  if (changes.ip) out.ip = *changes.ip;
  if (changes.port) out.port = *changes.port;
  // From here on the device's own field is optional too, so the optional is copied whole. An
  // absent change cannot clear a value.
  if (changes.claimedAt) out.claimedAt = changes.claimedAt;
  if (changes.claimedBy) out.claimedBy = changes.claimedBy;
  if (changes.lanIp) out.lanIp = changes.lanIp;
  return out;
}

namespace {
// Moves preferred to the front only when the list already holds it: {41002, 41001} with 41001
// gives {41001, 41002}, and with 7070 stays as it is.
QList<int> preferredFirst(const QList<int>& ports, std::optional<int> preferred) {
  QList<int> out;
  const bool usePreferred = preferred && ports.contains(*preferred);
  if (usePreferred) out << *preferred;
  for (const int port : ports)
    if (!usePreferred || port != *preferred) out << port;
  return out;
}
}  // namespace

QList<int> nasPortCandidates(std::optional<int> preferred) {
  QList<int> ports;
  for (int port = kFirstNasPort; port <= kLastNasPort; ++port) ports << port;
  return preferredFirst(ports, preferred);
}

QList<int> LocalNasEndpoint::candidates(std::optional<int> preferred) const { return preferredFirst(ports, preferred); }

QString LocalNasEndpoint::baseUrlFor(std::optional<int> port) const {
  // A given port is used even when the list is empty. ports.value(0) is evaluated in both cases
  // and yields 0 on an empty list instead of failing.
  if (!port && ports.isEmpty()) return {};
  return QStringLiteral("http://%1:%2").arg(host).arg(port.value_or(ports.value(0)));
}

std::optional<NasDevice> nasDeviceFromInfo(const QJsonObject& info, const QString& fallbackName, const QString& host,
                                           int port) {
  // The texts are read before the id is checked, so a mistyped name throws even in an answer
  // without an id.
  const QString id = json_read::text(info, QStringLiteral("device_id")).value_or(QString());
  const auto platform = json_read::text(info, QStringLiteral("platform_type"));
  const auto name = json_read::text(info, QStringLiteral("name"));
  // A status of another type is simply not "active".
  const bool claimed = info.value(QLatin1String("status")) == QJsonValue(QStringLiteral("active"));
  if (id.isEmpty()) return std::nullopt;

  NasDevice device;
  device.id = id;
  device.name = name.value_or(fallbackName);
  device.ip = host;
  device.port = port;
  device.platform = nasPlatformFromText(platform);
  device.claimed = claimed;
  device.online = true;
  return device;
}

NasDeviceChanges claimInfoChanges(const QJsonObject& claimInfo) {
  // A field missing from the answer stays absent here, which makes copyWith keep what the device
  // already had.
  NasDeviceChanges changes;
  if (const auto claimedAt = json_read::text(claimInfo, QStringLiteral("claimed_at")))
    changes.claimedAt = parseProfileDate(*claimedAt);
  changes.claimedBy = json_read::text(claimInfo, QStringLiteral("claimed_by"));
  changes.lanIp = json_read::text(claimInfo, QStringLiteral("lan_ip"));
  return changes;
}

}  // namespace lk
