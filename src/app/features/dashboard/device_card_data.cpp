/*
 * Builds the value a device card is drawn from and flattens it into a QVariantMap.
 * buildDeviceCardData takes name, address and flags from the row, the drive figures from the
 * details and the method from the chip; toVariant then writes the result under string keys, with
 * the drives as a list of nested maps.
 */
#include "features/dashboard/device_card_data.h"

#include <QVariantList>

#include "core/files/file_format.h"

namespace lk {
namespace {

QString usageOf(qint64 used, qint64 total) { return formatBytes(used) + QStringLiteral(" / ") + formatBytes(total); }

}  // namespace

QVariantMap DeviceCardData::toVariant() const {
  QVariantMap map;
  map.insert(QStringLiteral("name"), name);
  map.insert(QStringLiteral("online"), online);
  // Stored as a plain integer, so reordering ConnectionMethod changes what a reader of the map
  // gets.
  map.insert(QStringLiteral("method"), static_cast<int>(method));
  if (subtitle) map.insert(QStringLiteral("subtitle"), *subtitle);
  if (lastSeen) map.insert(QStringLiteral("lastSeen"), *lastSeen);
  map.insert(QStringLiteral("usedFraction"), usedFraction);
  map.insert(QStringLiteral("usageText"), usageText);
  map.insert(QStringLiteral("healthyDrives"), healthyDrives);
  map.insert(QStringLiteral("totalDrives"), totalDrives);
  map.insert(QStringLiteral("unknownDrives"), unknownDrives);
  QVariantList bars;
  for (const DriveBarData& bar : drives) {
    QVariantMap row;
    row.insert(QStringLiteral("label"), bar.label);
    row.insert(QStringLiteral("fraction"), bar.fraction);
    if (bar.temperature) row.insert(QStringLiteral("temperature"), *bar.temperature);
    row.insert(QStringLiteral("usageText"), bar.usageText);
    bars.append(row);
  }
  map.insert(QStringLiteral("drives"), bars);
  map.insert(QStringLiteral("needsAttention"), needsAttention);
  map.insert(QStringLiteral("appOnly"), appOnly);
  map.insert(QStringLiteral("loaded"), loaded);
  return map;
}

ConnectionMethod connectionMethodFromChip(std::optional<NasChip> chip) {
  if (!chip) return ConnectionMethod::lan;
  switch (*chip) {
    case NasChip::lan:
      return ConnectionMethod::lan;
    case NasChip::wifi:
      return ConnectionMethod::wifi;
    case NasChip::relay:
      return ConnectionMethod::relay;
    case NasChip::direct:
      return ConnectionMethod::direct;
  }
  // Reached only by a value outside the four enumerators; the switch has no default, so compilers
  // can warn when one is unhandled.
  return ConnectionMethod::lan;
}

DeviceCardData buildDeviceCardData(std::optional<NasChip> chip, const std::optional<NasDetails>& details,
                                   const NasSummary& summary) {
  // Missing details become an empty list, so the totals and the loop need no special case;
  // usageText and loaded still tell the two apart.
  const QList<DiskHealth> disks = details ? details->disks : QList<DiskHealth>();
  const auto [used, total] = driveTotals(disks);
  DeviceCardData card;
  card.name = summary.name;
  card.online = summary.online;
  card.method = connectionMethodFromChip(chip);
  card.subtitle = summary.lanAddress;
  card.usedFraction = usedFractionOf(used, total);
  card.usageText = details ? usageOf(used, total) : QStringLiteral("— / —");
  for (const DiskHealth& disk : disks) {
    // A drive that is neither healthy nor unknown raises neither counter but still counts in
    // totalDrives: one healthy, three unknown and one failing give 1, 3 and 5.
    if (disk.status == DiskStatus::healthy) ++card.healthyDrives;
    if (disk.status == DiskStatus::unknown) ++card.unknownDrives;
    card.drives.append(DriveBarData{disk.label, usedFractionOf(disk.usedBytes, disk.totalBytes), std::nullopt,
                                    usageOf(disk.usedBytes, disk.totalBytes)});
  }
  card.totalDrives = static_cast<int>(disks.size());
  card.needsAttention = summary.needsAttention;
  card.appOnly = summary.appOnly;
  card.loaded = details.has_value();
  return card;
}

}  // namespace lk
