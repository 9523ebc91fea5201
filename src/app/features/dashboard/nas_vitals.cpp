/*
 * Turns one vitals answer of a NAS into what the dashboard shows. VitalsReading::fromJson reads
 * the raw counters, temperature and drives; readPictureCopies fills in the two picture fields
 * separately. nasDetailsFrom then derives the texts, fractions, statuses and alerts from that
 * reading, with the transfer rates handed in by the caller. Nothing is kept between calls, so each
 * result depends on its arguments alone. The remaining functions are small conversions that hold
 * the thresholds and wording.
 */
#include "features/dashboard/nas_vitals.h"

#include <QJsonValue>

#include <cmath>
#include <limits>
#include <tuple>

#include "core/files/file_format.h"
#include "core/utils/json/json_read.h"

namespace lk {
namespace {

// Gives 0 when the value yields no number, so a caller cannot tell an absent counter from one that
// is really 0.
qint64 lenientCount(const QJsonObject& json, const QString& key) {
  return json_read::asTruncatedInteger(json.value(key)).value_or(0);
}

QString textOr(const QJsonObject& json, const char* key, const QString& fallback = QString()) {
  return json_read::text(json, QString::fromLatin1(key)).value_or(fallback);
}

bool flagOr(const QJsonObject& json, const char* key) {
  return json_read::flag(json, QString::fromLatin1(key)).value_or(false);
}

// A NAS may report sizes that add up past 64 bits: the sum stops at the largest value.
qint64 saturatingAdd(qint64 a, qint64 b) {
  // The builtin reports overflow instead of leaving it undefined, as a plain signed addition
  // would. Two numbers overflow only when they have the same sign, so the sign of b alone tells
  // which end was passed.
  qint64 out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// The name falls back from Label to DeviceName to a fixed text. Emptiness is tested, not presence,
// so a drive with Label "" and DeviceName "sda" is shown as "sda".
DiskHealth diskFromJson(const QJsonObject& drive) {
  DiskHealth disk;
  const QString label = textOr(drive, "Label");
  const QString deviceName = textOr(drive, "DeviceName");
  if (!label.isEmpty())
    disk.label = label;
  else if (!deviceName.isEmpty())
    disk.label = deviceName;
  else
    disk.label = QStringLiteral("Storage Drive");
  disk.mountPath = textOr(drive, "MountPath");
  disk.totalBytes = lenientCount(drive, QStringLiteral("TotalBytes"));
  disk.usedBytes = lenientCount(drive, QStringLiteral("UsedBytes"));
  // The fallback "unknown" matches no comparison in diskStatusOf and so ends as
  // DiskStatus::unknown.
  disk.status = diskStatusOf(textOr(drive, "SmartStatus", QStringLiteral("unknown")));
  disk.filesystem = textOr(drive, "Filesystem");
  disk.isRemovable = flagOr(drive, "IsRemovable");
  disk.isReadOnly = flagOr(drive, "IsReadOnly");
  disk.unreadable = flagOr(drive, "Unreadable");
  return disk;
}

AlertItem alert(AlertSeverity severity, QString title, QString message,
                std::optional<QString> actionLabel = std::nullopt) {
  // The time is a fixed text, because alerts are derived anew from each reading and carry no
  // moment of their own.
  return AlertItem{severity, std::move(title), std::move(message), QStringLiteral("just now"), std::move(actionLabel)};
}

// The storage alert comes first, then the drive alerts in the order of the list. The "System
// Healthy" entry is added only when nothing else was, so the result is never empty.
QList<AlertItem> alertsFor(double storageFraction, const QList<DiskHealth>& disks) {
  QList<AlertItem> alerts;
  // Both limits are exclusive: a fraction of exactly 0.8 still gives the "Storage Low" warning,
  // and exactly 0.6 gives no storage alert. A fraction of 0.856 is shown as "86% used".
  if (storageFraction > 0.8) {
    alerts.append(alert(AlertSeverity::critical, QStringLiteral("Storage Full"),
                        QStringLiteral("Storage is critically full: ") +
                            QString::number(std::round(storageFraction * 100), 'f', 0) + QStringLiteral("% used"),
                        QStringLiteral("Manage")));
  } else if (storageFraction > 0.6) {
    alerts.append(alert(AlertSeverity::warning, QStringLiteral("Storage Low"),
                        QStringLiteral("Storage above 60% — consider adding a drive")));
  }
  // Drives with status unknown or healthy add nothing, so a list of drives without a known status
  // can still end in "System Healthy".
  for (const DiskHealth& disk : disks) {
    if (disk.status == DiskStatus::failing) {
      alerts.append(alert(AlertSeverity::critical, QStringLiteral("Drive Failing"),
                          QStringLiteral("Drive ") + disk.label + QStringLiteral(" is FAILING! Backup immediately.")));
    } else if (disk.status == DiskStatus::warning) {
      alerts.append(alert(AlertSeverity::warning, QStringLiteral("Drive Warning"),
                          QStringLiteral("Drive ") + disk.label + QStringLiteral(" reports smart warning status.")));
    }
  }
  if (alerts.isEmpty())
    alerts.append(
        alert(AlertSeverity::info, QStringLiteral("System Healthy"), QStringLiteral("All systems operational.")));
  return alerts;
}

}  // namespace

// The last member leaves the switch and shares the final return, which also gives a value outside
// the enum a text. The two overloads below are built the same way.
QString toString(VitalStatus status) {
  switch (status) {
    case VitalStatus::normal:
      return QStringLiteral("normal");
    case VitalStatus::warm:
      return QStringLiteral("warm");
    case VitalStatus::hot:
      return QStringLiteral("hot");
    case VitalStatus::unavailable:
      break;
  }
  return QStringLiteral("unavailable");
}

QString toString(DiskStatus status) {
  switch (status) {
    case DiskStatus::healthy:
      return QStringLiteral("healthy");
    case DiskStatus::warning:
      return QStringLiteral("warning");
    case DiskStatus::failing:
      return QStringLiteral("failing");
    case DiskStatus::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

QString toString(AlertSeverity severity) {
  switch (severity) {
    case AlertSeverity::info:
      return QStringLiteral("info");
    case AlertSeverity::warning:
      return QStringLiteral("warning");
    case AlertSeverity::critical:
      break;
  }
  return QStringLiteral("critical");
}

// Fields not set here keep their defaults, so the rates and fractions are 0. The empty alert list
// differs from a derived result, which has at least one entry.
NasDetails NasDetails::placeholder() {
  NasDetails details;
  details.vitals.cpuStatus = VitalStatus::unavailable;
  details.vitals.storageText = QStringLiteral("Loading...");
  details.vitals.usedText = QStringLiteral("-");
  details.vitals.uptimeText = QStringLiteral("Loading...");
  return details;
}

// The strict reads can throw midway; the caller then gets no reading at all, not a half-filled
// one.
VitalsReading VitalsReading::fromJson(const QJsonObject& json) {
  VitalsReading reading;
  reading.cpuTempC = json_read::number(json, QStringLiteral("CPUTempC"));
  reading.netRxBytes = lenientCount(json, QStringLiteral("NetRxBytes"));
  reading.netTxBytes = lenientCount(json, QStringLiteral("NetTxBytes"));
  reading.uptimeSeconds = lenientCount(json, QStringLiteral("UptimeSeconds"));
  reading.memTotal = lenientCount(json, QStringLiteral("MemTotal"));
  reading.memUsed = lenientCount(json, QStringLiteral("MemUsed"));
  for (const QJsonObject& drive : json_read::objectList(json, QStringLiteral("Drives")))
    reading.disks.append(diskFromJson(drive));
  return reading;
}

// Changes only these two fields, so it is meant to be called on a reading that fromJson has
// already produced.
void VitalsReading::readPictureCopies(const QJsonObject& json) {
  pictureCopiesBytes = json_read::truncatedInteger(json, QStringLiteral("picture_copies_bytes"));
  pictureCopiesPaused = json_read::flag(json, QStringLiteral("picture_copies_paused"));
}

// Units below the second one are dropped, not rounded: 90061 seconds is 1 day, 1 hour, 1 minute
// and 1 second and gives "1 days" and "1 hours". Below one hour the second text is empty.
std::pair<QString, QString> uptimeTexts(qint64 seconds) {
  const qint64 days = seconds / 86400;
  const qint64 hours = (seconds % 86400) / 3600;
  const qint64 minutes = (seconds % 3600) / 60;
  if (days >= 1)
    return {QString::number(days) + QStringLiteral(" days"), QString::number(hours) + QStringLiteral(" hours")};
  if (hours >= 1)
    return {QString::number(hours) + QStringLiteral(" hours"), QString::number(minutes) + QStringLiteral(" mins")};
  return {QString::number(minutes) + QStringLiteral(" mins"), QString()};
}

// The limits are exclusive: 75 is still warm and 60 is still normal. The hot test has to come
// first, since a value above 75 also passes the warm one.
VitalStatus cpuStatusOf(const std::optional<double>& celsius) {
  if (!celsius) return VitalStatus::unavailable;
  if (*celsius > 75) return VitalStatus::hot;
  if (*celsius > 60) return VitalStatus::warm;
  return VitalStatus::normal;
}

// Case is ignored; a text that is none of the three words, the empty one included, counts as
// unknown.
DiskStatus diskStatusOf(const QString& smartStatus) {
  const QString status = smartStatus.toLower();
  if (status == QLatin1String("warning")) return DiskStatus::warning;
  if (status == QLatin1String("failing")) return DiskStatus::failing;
  if (status == QLatin1String("healthy")) return DiskStatus::healthy;
  return DiskStatus::unknown;
}

NasDetails nasDetailsFrom(const VitalsReading& reading, double rxMbps, double txMbps) {
  NasDetails details;
  // A reference into details, so each write through v lands in the returned object.
  SystemVitals& v = details.vitals;
  v.cpuTempC = reading.cpuTempC;
  v.cpuStatus = cpuStatusOf(reading.cpuTempC);
  std::tie(v.uptimeText, v.uptimeDetail) = uptimeTexts(reading.uptimeSeconds);
  const auto [used, total] = driveTotals(reading.disks);
  v.storageFraction = usedFractionOf(used, total);
  // usedFractionOf gives 0.0 under the same condition, so the texts and the fraction agree and no
  // storage alert is raised without storage.
  if (total < 1) {
    v.usedText = QStringLiteral("0 B");
    v.storageText = QStringLiteral("No storage mounted");
  } else {
    v.usedText = formatBytes(used);
    v.storageText = QStringLiteral("of ") + formatBytes(total) + QStringLiteral(" used");
  }
  v.netRxMbps = rxMbps;
  v.netTxMbps = txMbps;
  v.memoryFraction = usedFractionOf(reading.memUsed, reading.memTotal);
  v.pictureCopiesBytes = reading.pictureCopiesBytes;
  v.pictureCopiesPaused = reading.pictureCopiesPaused;
  // Needs storageFraction, so it must stay below the line that computes it; earlier it would see
  // the default 0.0 and miss a full NAS.
  details.alerts = alertsFor(v.storageFraction, reading.disks);
  details.disks = reading.disks;
  return details;
}

double usedFractionOf(qint64 used, qint64 total) {
  // Guards the division against a zero or negative total. The casts below keep the fractional
  // part: 1 of 2 gives 0.5, where whole-number division would give 0.
  if (total < 1) return 0.0;
  return static_cast<double>(used) / static_cast<double>(total);
}

// Each drive counts, whatever its status or its removable and unreadable flags say.
std::pair<qint64, qint64> driveTotals(const QList<DiskHealth>& disks) {
  qint64 used = 0;
  qint64 total = 0;
  for (const DiskHealth& disk : disks) {
    used = saturatingAdd(used, disk.usedBytes);
    total = saturatingAdd(total, disk.totalBytes);
  }
  return {used, total};
}

// Tries the larger unit first: 0.5 is below 1 Mbps, becomes 500 and is shown in Kbps. What stays
// under 1 Kbps, negative rates included, is shown as 0 bps.
BitrateParts formatBitrateParts(double mbps) {
  if (mbps >= 1) return {QString::number(mbps, 'f', 1), QStringLiteral("Mbps")};
  const double kbps = mbps * 1000;
  if (kbps >= 1) return {QString::number(kbps, 'f', 0), QStringLiteral("Kbps")};
  return {QStringLiteral("0"), QStringLiteral("bps")};
}

QString capitalize(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1).toLower();
}

}  // namespace lk
