/*
 * Pure rules behind the home screen: where a disk tap leads, which NAS the header shows, and the
 * texts and cases drawn for it. They take the state or a part of it by reference, change nothing
 * and keep nothing between calls. The screen model calls them while it builds its record or
 * navigates, and the order of the tests in each function decides which case wins.
 */
#include "features/dashboard/dashboard_screen_rules.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>

namespace lk {
namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

}  // namespace

// Finds the drive by exact mount path, only within the selected NAS's groups, and returns its name
// as the extra. Without a match it returns the NAS's files and no extra. Both routes must be set.
DiskLocation diskFilesLocation(const DiskHealth& disk, const QString& selectedNasId,
                               const QList<DiskDriveGroup>& groups, const FilesRoutes& routes) {
  // Without this test an empty path would match the first drive whose own mount path is empty.
  if (disk.mountPath.isEmpty()) return {routes.filesForNas(selectedNasId), std::nullopt};
  for (const DiskDriveGroup& group : groups) {
    if (group.nasId != selectedNasId) continue;
    for (const DiskDrive& drive : group.drives) {
      if (drive.mountPath != disk.mountPath) continue;
      // The active NAS is passed as none; another NAS is named by its id in the route.
      const std::optional<QString> nas = group.isActive ? std::nullopt : std::optional<QString>(group.nasId);
      return {routes.filesBrowse(drive.id, nas), drive.name};
    }
  }
  return {routes.filesForNas(selectedNasId), std::nullopt};
}

QString dashboardDateLabel(const QDate& date) {
  static constexpr std::array<const char*, 7> kDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // An invalid date has day and month 0, and subtracting 1 would index far outside the arrays.
  if (!date.isValid()) return QString();
  // Qt counts Monday as 1 and Sunday as 7, hence the minus one. A Monday that is the fourth of
  // March gives "Monday, Mar 4", in English whatever the system's locale.
  return QString::fromLatin1(kDays[static_cast<size_t>(date.dayOfWeek() - 1)]) + QStringLiteral(", ") +
         QString::fromLatin1(kMonths[static_cast<size_t>(date.month() - 1)]) + QLatin1Char(' ') +
         QString::number(date.day());
}

std::optional<NasSummary> selectedNasOrFirst(const DashboardState& state) {
  for (const NasSummary& nas : state.nasList)
    if (nas.id == state.selectedNasId) return nas;
  if (!state.nasList.isEmpty()) return state.nasList.first();
  return std::nullopt;
}

HeaderChip dashboardHeaderChip(const NasSummary& nas) {
  // Tested first: until a NAS has been probed, its online flag says nothing yet, and showing
  // "Offline" would be premature. After that, online wins over appOnly.
  if (!nas.probed) return {QStringLiteral("Checking..."), AppStatusTone::neutral};
  if (nas.online) return {QStringLiteral("Online"), AppStatusTone::success};
  if (nas.appOnly) return {QStringLiteral("App only"), AppStatusTone::neutral};
  return {QStringLiteral("Offline"), AppStatusTone::danger};
}

// The first match wins: missing details hide everything else, attention comes before stale, and
// the band is drawn only when none of them holds.
VitalsCase vitalsCaseOf(const DashboardState& state) {
  if (state.detailsUnavailable()) return state.selectedAppOnly() ? VitalsCase::appOnly : VitalsCase::offlineNoData;
  if (state.attentionWithoutDetails()) return VitalsCase::attention;
  if (state.detailsStale()) return VitalsCase::stale;
  return VitalsCase::band;
}

QString cpuTemperatureText(const std::optional<double>& celsius) {
  if (!celsius || !std::isfinite(*celsius)) return QStringLiteral("—");
  // The C locale: a German system still writes 47.5, as the rates do.
  return QLocale::c().toString(*celsius, 'f', 1) + QStringLiteral("°C");
}

QVariantMap vitalsBandTexts(const SystemVitals& vitals) {
  QVariantMap map;
  map.insert(key("cpuValue"), cpuTemperatureText(vitals.cpuTempC));
  // An unavailable status shows no text, but cpuStatusKey still carries its name, so QML can tell
  // the cases apart.
  map.insert(key("cpuStatus"),
             vitals.cpuStatus == VitalStatus::unavailable ? QString() : capitalize(toString(vitals.cpuStatus)));
  map.insert(key("cpuStatusKey"), toString(vitals.cpuStatus));
  // clamp passes NaN through, and rounding it has no defined result, so a value that is not finite
  // counts as 0. Above 1 is cut to 1; 0.456 becomes "46%".
  const double fraction = std::isfinite(vitals.memoryFraction) ? std::clamp(vitals.memoryFraction, 0.0, 1.0) : 0.0;
  map.insert(key("memoryFraction"), fraction);
  map.insert(key("memoryPercent"), QString::number(std::lround(fraction * 100)) + QLatin1Char('%'));
  const BitrateParts rx = formatBitrateParts(vitals.netRxMbps);
  const BitrateParts tx = formatBitrateParts(vitals.netTxMbps);
  map.insert(key("networkValue"), QStringLiteral("↓ ") + rx.value + QStringLiteral(" · ↑ ") + tx.value);
  // The two rates pick their units separately. Equal units are written once; different ones are
  // written with their arrows, receive first, so that each number can be matched to its unit.
  map.insert(key("networkNote"),
             rx.unit == tx.unit ? rx.unit : rx.unit + QStringLiteral(" ↓ / ") + tx.unit + QStringLiteral(" ↑"));
  map.insert(key("mobileNetLabel"),
             QStringLiteral("Net ") + (rx.unit == tx.unit ? rx.unit : rx.unit + QLatin1Char('/') + tx.unit));
  map.insert(key("mobileNetValue"), QStringLiteral("↓") + rx.value + QStringLiteral(" ↑") + tx.value);
  map.insert(key("uptime"), vitals.uptimeText);
  map.insert(key("uptimeDetail"), vitals.uptimeDetail);
  return map;
}

}  // namespace lk
