/*
 * Turns the state text of a backup record into an enum value, and that value into the label, icon
 * and colour of a row. One table serves both directions of the text mapping, so they cannot drift
 * apart. The status line joins the label with the date of the last run.
 */
#include "core/theme/components/backup_row_state.h"

#include <array>
#include <utility>

namespace lk {

namespace {
// A new state needs a row here and a larger size. Raising the size without adding the row would
// leave an entry with a null name that stands for idle.
const std::array<std::pair<const char*, BackupRowState>, 9> kTexts{{
    {"idle", BackupRowState::idle},
    {"running", BackupRowState::running},
    {"waiting_wifi", BackupRowState::waitingForWifi},
    {"paused_space", BackupRowState::pausedForSpace},
    {"needs_answer", BackupRowState::needsAnswer},
    {"needs_permission", BackupRowState::needsPermission},
    {"destination_missing", BackupRowState::destinationMissing},
    {"needs_foreground", BackupRowState::needsForeground},
    {"paused", BackupRowState::paused},
}};
}  // namespace

BackupRowState backupRowStateFromText(const QString& text) {
  for (const auto& [name, state] : kTexts) {
    // The match is exact and case-sensitive, so "Paused" is not recognised and reads as idle.
    if (text == QLatin1String(name)) return state;
  }
  return BackupRowState::idle;
}

QString backupRowStateText(BackupRowState state) {
  for (const auto& [name, member] : kTexts) {
    if (member == state) return QString::fromLatin1(name);
  }
  return QStringLiteral("idle");
}

BackupRowLook backupRowLook(BackupRowState state) {
  using C = BackupRowLook::Colour;
  // There is no default label, so a compiler can warn about a state left out. Idle breaks out to
  // the return after the switch, which also catches a value outside the enum.
  switch (state) {
    case BackupRowState::idle:
      break;
    case BackupRowState::running:
      return {QStringLiteral("Backing up…"), QStringLiteral("sync_rounded"), C::onSurfaceVariant};
    case BackupRowState::waitingForWifi:
      return {QStringLiteral("Waiting for Wi-Fi"), QStringLiteral("wifi_off_rounded"), C::onSurfaceVariant};
    case BackupRowState::pausedForSpace:
      return {QStringLiteral("Paused — drive is full"), QStringLiteral("warning_amber_rounded"), C::error};
    case BackupRowState::needsAnswer:
      return {QStringLiteral("Needs your answer"), QStringLiteral("help_rounded"), C::error};
    case BackupRowState::needsPermission:
      return {QStringLiteral("Needs photo access"), QStringLiteral("lock_rounded"), C::error};
    case BackupRowState::destinationMissing:
      return {QStringLiteral("Folder was removed on the NAS"), QStringLiteral("folder_off_rounded"), C::error};
    case BackupRowState::needsForeground:
      return {QStringLiteral("Runs while Larkspen is open"), QStringLiteral("phone_android_rounded"),
              C::onSurfaceVariant};
    case BackupRowState::paused:
      return {QStringLiteral("Paused"), QStringLiteral("pause_circle_rounded"), C::onSurfaceVariant};
  }
  return {QStringLiteral("Up to date"), QStringLiteral("check_circle_rounded"), C::success};
}

QString shortDate(const QDateTime& time) {
  // date() is the date in the time's own offset: no move to local time.
  return time.date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Accepts text with or without milliseconds and ignores spaces around it. Text that names no
// offset is taken by Qt as local time.
std::optional<QDateTime> timeAsCarried(const QString& text) {
  const QDateTime t = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
  if (!t.isValid()) return std::nullopt;
  return t;
}

QString backupStatusLine(BackupRowState state, const std::optional<QDateTime>& lastRunAt) {
  // A time that is present but invalid counts as no run, which avoids a line ending in an empty
  // date.
  const QString when = lastRunAt && lastRunAt->isValid() ? QStringLiteral("Last backup ") + shortDate(*lastRunAt)
                                                         : QStringLiteral("Not backed up yet");
  return backupRowLook(state).label + QStringLiteral(" · ") + when;
}

}  // namespace lk
