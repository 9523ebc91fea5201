#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "core/theme/connection_method.h"
#include "features/dashboard/dashboard_state.h"
#include "features/dashboard/nas_vitals.h"

namespace lk {

// One drive bar of the kit's device card.
struct DriveBarData {
  QString label;
  double fraction = 0.0;
  std::optional<double> temperature;  // the dashboard leaves it none
  QString usageText;

  bool operator==(const DriveBarData&) const = default;
};

// What the kit's DeviceCard draws for one NAS (its `cardData` map).
struct DeviceCardData {
  QString name;
  bool online = false;
  ConnectionMethod method = ConnectionMethod::lan;
  std::optional<QString> subtitle;
  std::optional<QString> lastSeen;
  double usedFraction = 0.0;
  QString usageText;
  int healthyDrives = 0;
  int totalDrives = 0;
  int unknownDrives = 0;
  QList<DriveBarData> drives;
  bool needsAttention = false;
  bool appOnly = false;
  bool loaded = false;

  bool operator==(const DeviceCardData&) const = default;
  // The card's map: absent optional texts are left out, `method` is the enum's index.
  QVariantMap toVariant() const;
};

// none → lan.
ConnectionMethod connectionMethodFromChip(std::optional<NasChip> chip);

// The card of one row: "— / —" and not loaded while no details were fetched.
DeviceCardData buildDeviceCardData(std::optional<NasChip> chip, const std::optional<NasDetails>& details,
                                   const NasSummary& summary);

}  // namespace lk
