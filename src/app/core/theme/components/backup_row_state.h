#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace lk {

// The state of a backup job as its row tells it, read from the backup record's
// `state` text; any text not listed reads as idle.
enum class BackupRowState {
  idle,
  running,
  waitingForWifi,
  pausedForSpace,
  needsAnswer,
  needsPermission,
  destinationMissing,
  needsForeground,
  paused
};

BackupRowState backupRowStateFromText(const QString& text);
// The record's `state` text of a state ("waiting_wifi" for waitingForWifi).
QString backupRowStateText(BackupRowState state);

struct BackupRowLook {
  enum class Colour { success, onSurfaceVariant, error };
  QString label;
  QString glyph;  // rounded Material icon
  Colour colour = Colour::onSurfaceVariant;
};
BackupRowLook backupRowLook(BackupRowState state);

// The year, month and day of a time as it was carried, without conversion to local time.
QString shortDate(const QDateTime& time);
// A time text as a record carries it (ISO 8601, its own offset kept); none when unreadable.
std::optional<QDateTime> timeAsCarried(const QString& text);

// "Up to date · Last backup 2024-05-01", or "... · Not backed up yet".
QString backupStatusLine(BackupRowState state, const std::optional<QDateTime>& lastRunAt);

}  // namespace lk
