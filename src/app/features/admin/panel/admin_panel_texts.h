#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "core/theme/app_status_tone.h"
#include "features/drives/storage_drive.h"
#include "features/settings/settings_models.h"

namespace lk::admin_panel {

// The storage tab's card of one drive, as drawn.
struct DriveCard {
  AppStatusTone tone = AppStatusTone::neutral;
  QString indexLine;
  // An available drive the NAS cannot read shows only the unreadable chip.
  bool unreadableOnly = false;
  double fraction = 0;  // used / total, 0 when the total is 0 or less
  QString usageLine;    // "used / total (P%)"
  QString chip;         // DISCONNECTED, HEALTH UNKNOWN or the health in upper case

  QVariantMap toVariant() const;
};

DriveCard driveCard(const StorageDrive& drive, const std::optional<DriveIndexStatus>& index);
QString driveIndexLine(const std::optional<DriveIndexStatus>& index);

// The built-in task kinds in the order the add dialog offers them.
struct TaskKind {
  const char* name;
  const char* label;
};
const QList<TaskKind>& taskKinds();
// The kind's label, else the name itself.
QString taskLabel(const QString& name);
// The kinds not scheduled yet, in table order (an unknown name hides none).
QList<TaskKind> offeredTaskKinds(const QList<ScheduledTask>& tasks);
// name + " • Cron: " + cron [+ " • Last Run: " + YYYY-MM-DD of the time as parsed].
QString taskLine(const ScheduledTask& task);

// The schedule presets of the add dialog, in order.
struct TaskPreset {
  const char* cron;
  const char* label;
};
const QList<TaskPreset>& taskPresets();

// Whole minutes, ":", two-digit seconds (300: "5:00"; below 0 reads 0).
QString countdownText(qint64 seconds);

}  // namespace lk::admin_panel
