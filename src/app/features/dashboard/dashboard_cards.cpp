/*
 * Turns NAS, disk and connection values into the chips, tones and text shown on the dashboard, and
 * carries the same values to and from QML as variant maps. For a device row, nasConnChip picks the
 * connection chip and deviceRowChip then weighs it against removal, attention and offline states.
 * The map writers and readers form pairs that must agree on key names and enum spellings; optional
 * fields travel as absent keys. Text that a reader doesn't recognise falls back to a fixed value
 * instead of failing. The functions depend only on their arguments, so they can be called in any
 * order.
 */
#include "features/dashboard/dashboard_cards.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>

#include "core/files/file_format.h"
#include "core/theme/components/figure_rules.h"

namespace lk {
namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// Gives a value only when the key holds a real string: a missing key, a null or a number all read
// as unset. An empty string still counts as set.
std::optional<QString> optionalText(const QVariantMap& map, const char* name) {
  const QVariant value = map.value(key(name));
  if (!value.isValid() || value.isNull() || value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

// Bad input (not a number, infinite, negative) becomes 0, and fractions are cut, so 1.5 gives 1.
qint64 bytesOf(const QVariant& value) {
  bool ok = false;
  const double d = value.toDouble(&ok);
  if (!ok || !std::isfinite(d) || d < 0) return 0;
  // Casting a double outside the qint64 range is undefined, so larger values are capped at 9.0e18,
  // just under the type's maximum of about 9.22e18.
  return d > 9.0e18 ? static_cast<qint64>(9.0e18) : static_cast<qint64>(d);
}

// Compares against the text toString gives, so writer and reader share one spelling. A status
// missing from this list reads back as unknown.
DiskStatus diskStatusFromName(const QString& name) {
  for (DiskStatus s : {DiskStatus::healthy, DiskStatus::warning, DiskStatus::failing})
    if (toString(s) == name) return s;
  return DiskStatus::unknown;
}

// Unrecognised text reads as critical, so a severity that can't be understood is raised rather
// than played down.
AlertSeverity severityFromName(const QString& name) {
  for (AlertSeverity s : {AlertSeverity::info, AlertSeverity::warning})
    if (toString(s) == name) return s;
  return AlertSeverity::critical;
}

}  // namespace

// An offline row gets no chip. The row of the active NAS takes the live transport, while another
// row takes the one stored in its summary.
std::optional<NasChip> nasConnChip(const NasSummary& summary, std::optional<ConnTransport> live, ClientLink link,
                                   const std::optional<QString>& activeDeviceId) {
  if (!summary.online) return std::nullopt;
  // With no active id, no row counts as another NAS, so each of them uses the live transport.
  const bool other = activeDeviceId && *activeDeviceId != summary.id;
  const std::optional<ConnTransport> row = other ? summary.transport : live;
  if (!row) return std::nullopt;
  switch (*row) {
    case ConnTransport::lan:
    case ConnTransport::origin:
      // Both local transports share a chip, and the client's own link decides between them: lan
      // over wifi shows WIFI, lan over ethernet shows LAN.
      return link == ClientLink::wifi ? NasChip::wifi : NasChip::lan;
    case ConnTransport::customDomain:
    case ConnTransport::cloudflare:
      return NasChip::relay;
    case ConnTransport::p2pDirect:
      return NasChip::direct;
    case ConnTransport::offline:
      break;
  }
  return std::nullopt;
}

QString nasChipLabel(NasChip chip) {
  switch (chip) {
    case NasChip::wifi:
      return QStringLiteral("WIFI");
    case NasChip::relay:
      return QStringLiteral("INTERNET");
    case NasChip::direct:
      return QStringLiteral("DIRECT");
    case NasChip::lan:
      break;
  }
  return QStringLiteral("LAN");
}

AppStatusTone nasChipTone(NasChip chip) {
  switch (chip) {
    case NasChip::relay:
      return AppStatusTone::warning;
    case NasChip::direct:
      return AppStatusTone::direct;
    case NasChip::lan:
    case NasChip::wifi:
      break;
  }
  return AppStatusTone::info;
}

// The order of the checks is the priority: removed, needs attention, connected, offline, still
// checking. A removed NAS that is also online therefore shows Reset or Uninstalled, not its
// connection.
std::optional<DeviceRowChip> deviceRowChip(const NasSummary& summary, std::optional<NasChip> chip) {
  using K = DeviceRowChipKind;
  if (summary.tombstoneKind) {
    if (*summary.tombstoneKind == QLatin1String("reset"))
      return DeviceRowChip{K::reset, QStringLiteral("Reset"), AppStatusTone::danger};
    // Any kind other than "reset" is shown as uninstalled.
    return DeviceRowChip{K::uninstalled, QStringLiteral("Uninstalled"), AppStatusTone::danger};
  }
  if (summary.needsAttention)
    return DeviceRowChip{K::attention, QStringLiteral("Needs attention"), AppStatusTone::warning};
  if (chip) return DeviceRowChip{K::connection, nasChipLabel(*chip), nasChipTone(*chip)};
  if (summary.probed && !summary.online) {
    if (summary.appOnly) return DeviceRowChip{K::appOnly, QStringLiteral("App only"), AppStatusTone::neutral};
    return DeviceRowChip{K::offline, QStringLiteral("Offline"), AppStatusTone::danger};
  }
  if (!summary.probed) return DeviceRowChip{K::checking, QStringLiteral("Checking..."), AppStatusTone::neutral};
  // Reached by a NAS that was probed and is online but has no connection chip, for example because
  // its transport is unset.
  return std::nullopt;
}

// Without details the drive count is a dash, which differs from a known count of zero: "— drives"
// against "0 drives". Exactly one disk gives "1 drive".
QString deviceRowSubtitle(const NasSummary& summary, const std::optional<NasDetails>& details) {
  const QString address = summary.lanAddress ? *summary.lanAddress : QStringLiteral("Unknown IP");
  QString drives = QStringLiteral("— drives");
  if (details) {
    const qsizetype n = details->disks.size();
    drives = QString::number(n) + (n == 1 ? QStringLiteral(" drive") : QStringLiteral(" drives"));
  }
  return address + QStringLiteral(" · ") + drives;
}

// Finds the page nearest to the offset, the offset to settle at, and whether a move is needed.
// With count 3, an offset of 1.6 pages gives page 2; if maxOffset is only 1.8 pages, the target
// stops there while the page stays 2.
ScrollerSnap scrollerSnap(double offset, int count, double maxOffset) {
  if (count <= 0 || !std::isfinite(offset)) return {};
  // std::round rounds halves away from zero.
  const double nearest = std::round(offset / kScrollerPage);
  // The clamp runs on the double before the cast, because a huge offset would not fit an int.
  const int page = static_cast<int>(std::clamp(nearest, 0.0, static_cast<double>(count - 1)));
  // The inner max keeps the upper bound at 0 or more when maxOffset is negative; std::clamp needs
  // its bounds in order.
  const double target = std::clamp(page * kScrollerPage, 0.0, std::max(0.0, maxOffset));
  // Distances of half a unit or less count as already settled, so rounding noise doesn't ask for
  // another move.
  return {page, target, std::abs(target - offset) > 0.5};
}

// Matching ignores case, so "NTFS" and "ntfs" both give NTFS. A name outside the table comes back
// in its own spelling.
QString fileSystemLabel(const QString& name) {
  static const QList<std::pair<QString, QString>> kLabels = {
      {QStringLiteral("exfat"), QStringLiteral("exFAT")}, {QStringLiteral("ntfs"), QStringLiteral("NTFS")},
      {QStringLiteral("apfs"), QStringLiteral("APFS")},   {QStringLiteral("vfat"), QStringLiteral("FAT32")},
      {QStringLiteral("fat32"), QStringLiteral("FAT32")}, {QStringLiteral("hfs"), QStringLiteral("HFS+")}};
  const QString lower = name.toLower();
  for (const auto& [fs, label] : kLabels)
    if (fs == lower) return label;
  return name;
}

// No fraction for an unreadable disk or one without a size, which also avoids dividing by zero.
// The result isn't clamped: used bytes above the total give more than 1.
std::optional<double> diskUsedFraction(const DiskHealth& disk) {
  if (disk.unreadable || disk.totalBytes < 1) return std::nullopt;
  return static_cast<double>(disk.usedBytes) / static_cast<double>(disk.totalBytes);
}

QString diskSizeLine(const DiskHealth& disk) {
  if (disk.unreadable) return QStringLiteral("Can't read this drive");
  QString line = formatBytes(disk.usedBytes) + QStringLiteral(" of ") + formatBytes(disk.totalBytes);
  if (!disk.filesystem.isEmpty()) line += QStringLiteral(" · ") + fileSystemLabel(disk.filesystem);
  return line;
}

QString diskStatusLabel(DiskStatus status) {
  if (status == DiskStatus::unknown) return QStringLiteral("Health unknown");
  return capitalize(toString(status));
}

QString diskStatusLine(const DiskHealth& disk, bool narrow) {
  const std::optional<double> fraction = diskUsedFraction(disk);
  // The narrow form puts the fill level before the status. When the fraction is unknown it falls
  // back to the status alone.
  if (narrow && fraction)
    return FigureRules::percentText(*fraction) + QStringLiteral(" full · ") + diskStatusLabel(disk.status);
  return diskStatusLabel(disk.status);
}

// Probe and connection state are settled before the disks are looked at, so stale disk data isn't
// summarised for an offline NAS.
QString storageStatusText(bool probed, bool online, bool appOnly, bool detailsKnown, const QList<DiskHealth>& disks) {
  if (!probed) return QStringLiteral("Checking…");
  if (!online) return appOnly ? QStringLiteral("App only") : QStringLiteral("Offline");
  if (!detailsKnown) return QStringLiteral("Checking…");
  int healthy = 0;
  int unknown = 0;
  for (const DiskHealth& disk : disks) {
    if (disk.status == DiskStatus::healthy) ++healthy;
    if (disk.status == DiskStatus::unknown) ++unknown;
  }
  // Warning and failing disks count only towards the total: one healthy, one unknown and one
  // failing disk pass 1, 3 and 1.
  return FigureRules::drivesHealthyLabel(healthy, static_cast<int>(disks.size()), unknown);
}

// The enum's own text without its "ConnTransport." prefix.
QString connTransportName(ConnTransport transport) {
  const QString text = toString(transport);
  // With no dot, indexOf gives -1 and the cut starts at 0, which keeps the whole text.
  return text.mid(text.indexOf(QLatin1Char('.')) + 1);
}

// A transport must be in this list to survive the trip through QML; other names give no value.
std::optional<ConnTransport> connTransportFromName(const QString& name) {
  for (ConnTransport t : {ConnTransport::lan, ConnTransport::origin, ConnTransport::customDomain,
                          ConnTransport::p2pDirect, ConnTransport::cloudflare, ConnTransport::offline})
    if (connTransportName(t) == name) return t;
  return std::nullopt;
}

QString clientLinkName(ClientLink link) {
  switch (link) {
    case ClientLink::wifi:
      return QStringLiteral("wifi");
    case ClientLink::ethernet:
      return QStringLiteral("ethernet");
    case ClientLink::none:
      return QStringLiteral("none");
    case ClientLink::other:
      break;
  }
  return QStringLiteral("other");
}

// The value other needs no entry in the list, since it is the fallback.
ClientLink clientLinkFromName(const QString& name) {
  for (ClientLink l : {ClientLink::wifi, ClientLink::ethernet, ClientLink::none})
    if (clientLinkName(l) == name) return l;
  return ClientLink::other;
}

// Unset optionals are left out of the map, and nasSummaryFromQml reads the missing keys back as
// unset.
QVariantMap nasSummaryToQml(const NasSummary& s) {
  QVariantMap map;
  map.insert(key("id"), s.id);
  map.insert(key("name"), s.name);
  map.insert(key("role"), s.role == NasRole::admin ? QStringLiteral("admin") : QStringLiteral("member"));
  if (s.registryKey) map.insert(key("registryKey"), *s.registryKey);
  if (s.tombstoneKind) map.insert(key("tombstoneKind"), *s.tombstoneKind);
  map.insert(key("online"), s.online);
  map.insert(key("probed"), s.probed);
  if (s.lanAddress) map.insert(key("lanAddress"), *s.lanAddress);
  map.insert(key("needsAttention"), s.needsAttention);
  map.insert(key("appOnly"), s.appOnly);
  if (s.transport) map.insert(key("transport"), connTransportName(*s.transport));
  return map;
}

NasSummary nasSummaryFromQml(const QVariantMap& map) {
  NasSummary s;
  s.id = map.value(key("id")).toString();
  s.name = map.value(key("name")).toString();
  s.role = nasRoleFromText(map.value(key("role")).toString());
  s.registryKey = optionalText(map, "registryKey");
  s.tombstoneKind = optionalText(map, "tombstoneKind");
  s.online = map.value(key("online")).toBool();
  s.probed = map.value(key("probed")).toBool();
  s.lanAddress = optionalText(map, "lanAddress");
  s.needsAttention = map.value(key("needsAttention")).toBool();
  s.appOnly = map.value(key("appOnly")).toBool();
  const std::optional<QString> transport = optionalText(map, "transport");
  if (transport) s.transport = connTransportFromName(*transport);
  return s;
}

QVariantMap diskHealthToQml(const DiskHealth& d) {
  QVariantMap map;
  map.insert(key("label"), d.label);
  map.insert(key("mountPath"), d.mountPath);
  map.insert(key("status"), toString(d.status));
  // Sizes cross as doubles, the number type of QML's JavaScript, and are exact up to 2^53 bytes.
  // bytesOf turns them back.
  map.insert(key("usedBytes"), static_cast<double>(d.usedBytes));
  map.insert(key("totalBytes"), static_cast<double>(d.totalBytes));
  map.insert(key("filesystem"), d.filesystem);
  map.insert(key("isRemovable"), d.isRemovable);
  map.insert(key("isReadOnly"), d.isReadOnly);
  map.insert(key("unreadable"), d.unreadable);
  return map;
}

DiskHealth diskHealthFromQml(const QVariantMap& map) {
  DiskHealth d;
  d.label = map.value(key("label")).toString();
  d.mountPath = map.value(key("mountPath")).toString();
  d.status = diskStatusFromName(map.value(key("status")).toString());
  d.usedBytes = bytesOf(map.value(key("usedBytes")));
  d.totalBytes = bytesOf(map.value(key("totalBytes")));
  d.filesystem = map.value(key("filesystem")).toString();
  d.isRemovable = map.value(key("isRemovable")).toBool();
  d.isReadOnly = map.value(key("isReadOnly")).toBool();
  d.unreadable = map.value(key("unreadable")).toBool();
  return d;
}

QVariantMap alertItemToQml(const AlertItem& a) {
  QVariantMap map;
  map.insert(key("severity"), toString(a.severity));
  map.insert(key("title"), a.title);
  map.insert(key("message"), a.message);
  map.insert(key("time"), a.time);
  if (a.actionLabel) map.insert(key("actionLabel"), *a.actionLabel);
  return map;
}

// Of the vitals only the two picture copy fields are carried, so a round trip loses others such as
// uptimeText.
QVariantMap nasDetailsToQml(const NasDetails& details) {
  QVariantList disks;
  for (const DiskHealth& d : details.disks) disks.append(diskHealthToQml(d));
  QVariantList alerts;
  for (const AlertItem& a : details.alerts) alerts.append(alertItemToQml(a));
  QVariantMap map;
  map.insert(key("disks"), disks);
  map.insert(key("alerts"), alerts);
  if (details.vitals.pictureCopiesBytes)
    map.insert(key("pictureCopiesBytes"), static_cast<double>(*details.vitals.pictureCopiesBytes));
  if (details.vitals.pictureCopiesPaused) map.insert(key("pictureCopiesPaused"), *details.vitals.pictureCopiesPaused);
  return map;
}

NasDetails nasDetailsFromQml(const QVariantMap& map) {
  NasDetails details;
  for (const QVariant& d : map.value(key("disks")).toList()) details.disks.append(diskHealthFromQml(d.toMap()));
  for (const QVariant& v : map.value(key("alerts")).toList()) {
    const QVariantMap a = v.toMap();
    AlertItem alert;
    alert.severity = severityFromName(a.value(key("severity")).toString());
    alert.title = a.value(key("title")).toString();
    alert.message = a.value(key("message")).toString();
    alert.time = a.value(key("time")).toString();
    alert.actionLabel = optionalText(a, "actionLabel");
    details.alerts.append(alert);
  }
  // Presence of the key decides whether the field is set: a missing key leaves it unset, while an
  // unusable value under the key sets it to 0.
  if (map.contains(key("pictureCopiesBytes")))
    details.vitals.pictureCopiesBytes = bytesOf(map.value(key("pictureCopiesBytes")));
  if (map.contains(key("pictureCopiesPaused")))
    details.vitals.pictureCopiesPaused = map.value(key("pictureCopiesPaused")).toBool();
  return details;
}

}  // namespace lk
