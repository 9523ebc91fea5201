#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "core/theme/app_status_tone.h"
#include "features/dashboard/dashboard_state.h"
#include "features/dashboard/nas_vitals.h"

namespace lk {

// What a disk tap needs of the drive groups: each NAS with its drives in order.
struct DiskDrive {
  QString id;
  QString name;  // the display name
  QString mountPath;
};
struct DiskDriveGroup {
  QString nasId;
  bool isActive = false;  // the active NAS's group
  QList<DiskDrive> drives;
};

struct DiskLocation {
  QString location;
  std::optional<QString> extra;  // the drive's display name
  bool operator==(const DiskLocation&) const = default;
};

// The router's location builders (AppRoutes), which encode the ids they insert.
struct FilesRoutes {
  QString (*filesForNas)(const QString& nasId) = nullptr;
  QString (*filesBrowse)(const QString& driveId, const std::optional<QString>& nasId) = nullptr;
};

// Where a tap on a disk of the selected NAS leads: the first drive of that NAS's
// groups with the disk's mount path, else the NAS's files.
DiskLocation diskFilesLocation(const DiskHealth& disk, const QString& selectedNasId,
                               const QList<DiskDriveGroup>& groups, const FilesRoutes& routes);

// "Thursday, Dec 17": fixed English names, whatever the system's language.
QString dashboardDateLabel(const QDate& date);

// The summary of selectedNasId, else the first one, else none.
std::optional<NasSummary> selectedNasOrFirst(const DashboardState& state);

struct HeaderChip {
  QString label;
  AppStatusTone tone = AppStatusTone::neutral;
  bool operator==(const HeaderChip&) const = default;
};
HeaderChip dashboardHeaderChip(const NasSummary& nas);

// The vitals section's first matching case.
enum class VitalsCase { offlineNoData, appOnly, attention, stale, band };
VitalsCase vitalsCaseOf(const DashboardState& state);

// The band's and the narrow strip's texts of one set of vitals: cpuValue, cpuStatus
// ("" when unavailable), cpuStatusKey, memoryPercent, memoryFraction, networkValue,
// networkNote, mobileNetLabel, mobileNetValue, uptime, uptimeDetail.
QVariantMap vitalsBandTexts(const SystemVitals& vitals);

// "47.5°C"; "—" when unknown.
QString cpuTemperatureText(const std::optional<double>& celsius);

}  // namespace lk
