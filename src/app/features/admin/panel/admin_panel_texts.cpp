/*
 * Turns drives, index states, scheduled tasks and second counts into the texts and values the
 * admin panel shows. The functions depend on their arguments and two constant tables, so they can
 * be called in any order. A drive card combines availability, health and usage with the index
 * line. The task kinds table is the one source for labels, for the order of the offered kinds and
 * for which kinds are still free.
 */
#include "features/admin/panel/admin_panel_texts.h"

#include <QVariantList>

#include <cmath>

#include "core/files/file_format.h"

namespace lk::admin_panel {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new health
// value; until handled, it reads as neutral.
AppStatusTone healthTone(DriveHealth health) {
  switch (health) {
    case DriveHealth::healthy:
      return AppStatusTone::success;
    case DriveHealth::warning:
      return AppStatusTone::warning;
    case DriveHealth::failing:
      return AppStatusTone::danger;
    case DriveHealth::unknown:
      break;
  }
  return AppStatusTone::neutral;
}

QString healthChip(DriveHealth health) {
  switch (health) {
    case DriveHealth::healthy:
      return QStringLiteral("HEALTHY");
    case DriveHealth::warning:
      return QStringLiteral("WARNING");
    case DriveHealth::failing:
      return QStringLiteral("FAILING");
    case DriveHealth::unknown:
      break;
  }
  return QStringLiteral("HEALTH UNKNOWN");
}

}  // namespace

// The tone is stored as the enum's integer, so whoever reads the map depends on the order of
// AppStatusTone.
QVariantMap DriveCard::toVariant() const {
  return {{QStringLiteral("tone"), static_cast<int>(tone)},   {QStringLiteral("indexLine"), indexLine},
          {QStringLiteral("unreadableOnly"), unreadableOnly}, {QStringLiteral("fraction"), fraction},
          {QStringLiteral("usageLine"), usageLine},           {QStringLiteral("chip"), chip}};
}

QString driveIndexLine(const std::optional<DriveIndexStatus>& index) {
  if (!index) return QStringLiteral("Index status unavailable");
  // Joined, not arg()-chained: the NAS's status may hold "%1"-like text of its own.
  QString line = QStringLiteral("Index: ") + index->status + QStringLiteral(" • ") +
                 QString::number(index->filesIndexed) + QStringLiteral(" files");
  // Zero errors add nothing, and the plural is fixed: one error reads "1 errors".
  if (index->errorCount >= 1)
    line += QStringLiteral(" • ") + QString::number(index->errorCount) + QStringLiteral(" errors");
  return line;
}

DriveCard driveCard(const StorageDrive& drive, const std::optional<DriveIndexStatus>& index) {
  DriveCard card;
  // Unreadable counts just for a connected drive; for a disconnected one the flag is ignored and
  // the tone is danger.
  const bool unreadable = drive.isAvailable && drive.unreadable;
  if (!drive.isAvailable)
    card.tone = AppStatusTone::danger;
  else if (unreadable)
    card.tone = AppStatusTone::warning;
  else
    card.tone = healthTone(drive.health);
  card.indexLine = driveIndexLine(index);
  card.unreadableOnly = unreadable;
  // Both sides become double before the division, as whole numbers would give 0 for a partly
  // filled drive. A total of 0 or less gives 0 and avoids the division.
  card.fraction =
      drive.totalBytes > 0 ? static_cast<double>(drive.usedBytes) / static_cast<double>(drive.totalBytes) : 0;
  // Both sizes go into one arg() call, so they are filled in together; the percentage then takes
  // %3. 1 GiB of 4 GiB gives 0.25 and reads 25%.
  card.usageLine = QStringLiteral("%1 / %2 (%3%)")
                       .arg(formatBytes(drive.usedBytes), formatBytes(drive.totalBytes))
                       .arg(static_cast<qint64>(std::llround(card.fraction * 100)));
  card.chip = drive.isAvailable ? healthChip(drive.health) : QStringLiteral("DISCONNECTED");
  return card;
}

const QList<TaskKind>& taskKinds() {
  // Built once on first use. The entries point at string literals, so copies handed out by
  // offeredTaskKinds() stay valid.
  static const QList<TaskKind> kinds = {
      {"trash_purge", "Empty recycle bin"},  {"orphan_cleanup", "Clean up unused storage"},
      {"smart_check", "Drive health check"}, {"usage_report", "Usage report"},
      {"usb_backup", "USB backup"},
  };
  return kinds;
}

QString taskLabel(const QString& name) {
  for (const TaskKind& kind : taskKinds())
    if (name == QLatin1String(kind.name)) return QString::fromUtf8(kind.label);
  return name;
}

QList<TaskKind> offeredTaskKinds(const QList<ScheduledTask>& tasks) {
  // Several tasks of the same name collapse into one entry, and a name outside the table matches
  // no kind.
  QSet<QString> scheduled;
  for (const ScheduledTask& task : tasks) scheduled.insert(task.name);
  QList<TaskKind> offered;
  for (const TaskKind& kind : taskKinds())
    if (!scheduled.contains(QLatin1String(kind.name))) offered.append(kind);
  return offered;
}

QString taskLine(const ScheduledTask& task) {
  QString line = task.name + QStringLiteral(" • Cron: ") + task.cronExpr;
  // The date as the NAS wrote it, not moved into this computer's zone.
  if (task.lastRunAt)
    line += QStringLiteral(" • Last Run: ") + task.lastRunAt->date().toString(QStringLiteral("yyyy-MM-dd"));
  return line;
}

const QList<TaskPreset>& taskPresets() {
  // The cron fields are minute, hour, day of month, month and weekday, where weekday 0 is Sunday.
  static const QList<TaskPreset> presets = {
      {"0 2 * * *", "Every night 2am"},
      {"0 3 * * 0", "Every Sunday 3am"},
      {"0 * * * *", "Every hour"},
  };
  return presets;
}

QString countdownText(qint64 seconds) {
  const qint64 left = seconds < 0 ? 0 : seconds;
  // Seconds are padded to two digits and minutes are not: 61 gives "1:01" and 3600 gives "60:00".
  return QStringLiteral("%1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace lk::admin_panel
