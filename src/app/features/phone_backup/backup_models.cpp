/*
 * Gives part kinds their key names and builds the source errors, whose what() text is a type
 * prefix plus the message or asset id, with the id also kept apart for callers.
 */
#include "features/phone_backup/backup_models.h"

namespace lk {

QString backupPartKindName(BackupPartKind kind) {
  switch (kind) {
    case BackupPartKind::still:
      return QStringLiteral("still");
    case BackupPartKind::motion:
      return QStringLiteral("motion");
    case BackupPartKind::video:
      return QStringLiteral("video");
    case BackupPartKind::raw:
      return QStringLiteral("raw");
  }
  // Reached only by a value outside the enum, which then counts as a still.
  return QStringLiteral("still");
}

BackupPermissionDenied::BackupPermissionDenied()
    : BackupSourceError(std::string("BackupPermissionDenied: ") + kMessage) {}

AssetNotFound::AssetNotFound(const QString& assetId)
    : BackupSourceError(("AssetNotFound: " + assetId).toStdString()), assetId_(assetId) {}

AssetUnreadable::AssetUnreadable(const QString& assetId)
    : BackupSourceError(("AssetUnreadable: " + assetId).toStdString()), assetId_(assetId) {}

}  // namespace lk
