/*
 * Answers the dashboard components' calls from QML: the maps they pass are read back into records,
 * the plain C++ rules run on those, and the results go out as new maps. Nothing is kept between
 * calls, so they may come in any order and for any NAS. The connection chip, the row chip and the
 * device card all get their chip from chipOf, so the same arguments give the same chip in each. A
 * missing chip or fraction goes out as null.
 */
#include "features/dashboard/dashboard_cards_quick.h"

#include <QJSValue>

#include <optional>

#include "core/files/file_format.h"
#include "core/theme/components/figure_rules.h"
#include "features/dashboard/dashboard_cards.h"
#include "features/dashboard/device_card_data.h"

namespace lk {
namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

std::optional<NasChip> chipOf(const QVariantMap& summary, const QString& liveTransport, const QString& link,
                              const QString& activeDeviceId) {
  // QML has no optional, so "" stands for no active NAS. Passed on as an id it would match no
  // ordinary row, and each NAS would show its recorded transport instead of the live one.
  const std::optional<QString> active = activeDeviceId.isEmpty() ? std::nullopt : std::optional(activeDeviceId);
  return nasConnChip(nasSummaryFromQml(summary), connTransportFromName(liveTransport), clientLinkFromName(link),
                     active);
}

// A record read from a JS object arrives as a QJSValue.
std::optional<NasDetails> detailsOf(const QVariant& details) {
  // Without the unwrapping, a JS object would fail the map check below and its details would count
  // as unknown.
  const QVariant value =
      details.metaType() == QMetaType::fromType<QJSValue>() ? details.value<QJSValue>().toVariant() : details;
  // Null means the details are not known, while an empty map still counts as details; the subtitle
  // tells "— drives" from "0 drives" by this.
  if (!value.isValid() || value.isNull() || value.typeId() != QMetaType::QVariantMap) return std::nullopt;
  return nasDetailsFromQml(value.toMap());
}

// An entry that is no map is read as an empty one, so the result is as long as the input and drive
// counts stay right.
QList<DiskHealth> disksOf(const QVariantList& disks) {
  QList<DiskHealth> out;
  for (const QVariant& d : disks) out.append(diskHealthFromQml(d.toMap()));
  return out;
}

QString usageOf(qint64 used, qint64 total) { return formatBytes(used) + QStringLiteral(" / ") + formatBytes(total); }

}  // namespace

QVariant DashboardCards::connChip(const QVariantMap& summary, const QString& liveTransport, const QString& link,
                                  const QString& activeDeviceId) const {
  const std::optional<NasChip> chip = chipOf(summary, liveTransport, link, activeDeviceId);
  // An invalid QVariant would reach QML as undefined; a nullptr arrives as null.
  if (!chip) return QVariant::fromValue(nullptr);
  QVariantMap map;
  map.insert(key("chip"), static_cast<int>(*chip));
  map.insert(key("label"), nasChipLabel(*chip));
  map.insert(key("tone"), static_cast<int>(nasChipTone(*chip)));
  return map;
}

QVariant DashboardCards::rowChip(const QVariantMap& summary, const QString& liveTransport, const QString& link,
                                 const QString& activeDeviceId) const {
  const std::optional<DeviceRowChip> chip =
      deviceRowChip(nasSummaryFromQml(summary), chipOf(summary, liveTransport, link, activeDeviceId));
  if (!chip) return QVariant::fromValue(nullptr);
  // Indexed by the enum's value, so the names must stand in the order of DeviceRowChipKind; a kind
  // added there needs its name here at the same place.
  static const char* const kKinds[] = {"reset",   "uninstalled", "attention", "connection",
                                       "appOnly", "offline",     "checking"};
  QVariantMap map;
  map.insert(key("kind"), key(kKinds[static_cast<int>(chip->kind)]));
  map.insert(key("label"), chip->label);
  map.insert(key("tone"), static_cast<int>(chip->tone));
  return map;
}

QString DashboardCards::rowSubtitle(const QVariantMap& summary, const QVariant& details) const {
  return deviceRowSubtitle(nasSummaryFromQml(summary), detailsOf(details));
}

QVariantMap DashboardCards::deviceCard(const QVariantMap& summary, const QVariant& details,
                                       const QString& liveTransport, const QString& link,
                                       const QString& activeDeviceId) const {
  return buildDeviceCardData(chipOf(summary, liveTransport, link, activeDeviceId), detailsOf(details),
                             nasSummaryFromQml(summary))
      .toVariant();
}

QVariantMap DashboardCards::scrollerSnap(double offset, int count, double maxOffset) const {
  // The member hides the free function of the same name, hence the lk:: prefix.
  const ScrollerSnap snap = lk::scrollerSnap(offset, count, maxOffset);
  QVariantMap map;
  map.insert(key("page"), snap.page);
  map.insert(key("target"), snap.target);
  map.insert(key("animate"), snap.animate);
  return map;
}

double DashboardCards::scrollerPage() const { return kScrollerPage; }

QVariantMap DashboardCards::diskRow(const QVariantMap& diskMap, bool narrow) const {
  const DiskHealth disk = diskHealthFromQml(diskMap);
  const std::optional<double> fraction = diskUsedFraction(disk);
  QVariantMap map;
  // Null keeps an unknown fraction apart from 0, an empty drive; the percent text is then empty.
  map.insert(key("fraction"), fraction ? QVariant(*fraction) : QVariant::fromValue(nullptr));
  map.insert(key("percent"), fraction ? FigureRules::percentText(*fraction) : QString());
  map.insert(key("sizeLine"), diskSizeLine(disk));
  map.insert(key("statusLabel"), diskStatusLabel(disk.status));
  map.insert(key("statusLine"), diskStatusLine(disk, narrow));
  map.insert(key("status"), toString(disk.status));
  return map;
}

QVariantMap DashboardCards::storageHero(const QVariantList& diskList, bool detailsKnown, bool online, bool probed,
                                        bool appOnly) const {
  const QList<DiskHealth> disks = disksOf(diskList);
  const auto [used, total] = driveTotals(disks);
  const double fraction = usedFractionOf(used, total);
  QVariantList bars;
  for (const DiskHealth& d : disks) {
    QVariantMap bar;
    bar.insert(key("label"), d.label);
    bar.insert(key("fraction"), usedFractionOf(d.usedBytes, d.totalBytes));
    bar.insert(key("usageText"), usageOf(d.usedBytes, d.totalBytes));
    bars.append(bar);
  }
  QVariantMap map;
  map.insert(key("status"), storageStatusText(probed, online, appOnly, detailsKnown, disks));
  // A NAS that was never probed is not yet offline, in line with the pill's "Checking…".
  map.insert(key("offline"), probed && !online);
  map.insert(key("fraction"), fraction);
  // The fraction is a plain number even before the details arrive, so the dash is what shows that
  // it is not known yet.
  map.insert(key("centerText"), detailsKnown ? FigureRules::percentText(fraction) : QStringLiteral("—"));
  // Inside the class this name finds the member below, so the totals pass through its range check;
  // usageOf calls the free function directly.
  map.insert(key("usedText"), formatBytes(used));
  map.insert(key("capacityText"), formatBytes(total));
  map.insert(key("drives"), bars);
  return map;
}

QString DashboardCards::formatBytes(double bytes) const {
  // Casting a double outside the qint64 range is undefined, and 9.0e18 lies just below that limit
  // of about 9.22e18. Negative, larger and NaN values all fail the test and are formatted as 0.
  return lk::formatBytes(bytes > 0 && bytes < 9.0e18 ? static_cast<qint64>(bytes) : 0);
}

}  // namespace lk
