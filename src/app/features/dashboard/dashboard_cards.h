#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "core/network/client_link.h"
#include "core/network/nas_connection_state.h"
#include "core/theme/app_status_tone.h"
#include "features/dashboard/dashboard_state.h"
#include "features/dashboard/nas_vitals.h"

namespace lk {

// The connection chip of a NAS row: none unless online; a NAS other than the active
// one shows the transport background probing recorded for it, else the live one.
std::optional<NasChip> nasConnChip(const NasSummary& summary, std::optional<ConnTransport> live, ClientLink link,
                                   const std::optional<QString>& activeDeviceId);
QString nasChipLabel(NasChip chip);
AppStatusTone nasChipTone(NasChip chip);

enum class DeviceRowChipKind { reset, uninstalled, attention, connection, appOnly, offline, checking };
struct DeviceRowChip {
  DeviceRowChipKind kind = DeviceRowChipKind::checking;
  QString label;
  AppStatusTone tone = AppStatusTone::neutral;
  bool operator==(const DeviceRowChip&) const = default;
};
// The one chip after the name, the first case that holds; none for an online NAS
// without a row transport.
std::optional<DeviceRowChip> deviceRowChip(const NasSummary& summary, std::optional<NasChip> chip);
// "10.0.0.4 · 2 drives"; "Unknown IP" and "— drives" while unknown.
QString deviceRowSubtitle(const NasSummary& summary, const std::optional<NasDetails>& details);

// The scroller's settling at the end of a movement: the page nearest the offset and
// its offset within the row.
struct ScrollerSnap {
  int page = 0;
  double target = 0.0;
  bool animate = false;  // more than half a pixel away
  bool operator==(const ScrollerSnap&) const = default;
};
inline constexpr double kScrollerPage = 326.0;  // a 318 px card and its 8 px gap
ScrollerSnap scrollerSnap(double offset, int count, double maxOffset);

// Drive rows. "EXFAT" → "exFAT"; a name outside the table as received; "" none.
QString fileSystemLabel(const QString& name);
// None when unreadable or the total is below 1.
std::optional<double> diskUsedFraction(const DiskHealth& disk);
QString diskSizeLine(const DiskHealth& disk);
QString diskStatusLabel(DiskStatus status);
// Narrow with a fraction: "45% full · Healthy".
QString diskStatusLine(const DiskHealth& disk, bool narrow);

// The storage hero's pill: the first that holds of never probed, offline, details
// known, still loading.
QString storageStatusText(bool probed, bool online, bool appOnly, bool detailsKnown, const QList<DiskHealth>& disks);

// The records QML components take (the dashboard screen hands them down): enum values
// by their names; none as an absent key.
QVariantMap nasSummaryToQml(const NasSummary& summary);
NasSummary nasSummaryFromQml(const QVariantMap& map);
QVariantMap diskHealthToQml(const DiskHealth& disk);
DiskHealth diskHealthFromQml(const QVariantMap& map);
QVariantMap alertItemToQml(const AlertItem& alert);
QVariantMap nasDetailsToQml(const NasDetails& details);
NasDetails nasDetailsFromQml(const QVariantMap& map);
QString connTransportName(ConnTransport transport);
std::optional<ConnTransport> connTransportFromName(const QString& name);
QString clientLinkName(ClientLink link);
ClientLink clientLinkFromName(const QString& name);

}  // namespace lk
