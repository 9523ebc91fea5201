/*
 * Turns the NAS's drive JSON into StorageDrive values. listFromJson checks the outer shape and
 * passes each object to fromJson, which fills absent keys with defaults and derives the name and
 * the health from text.
 */
#include "features/drives/storage_drive.h"

#include "core/utils/json/json_read.h"

namespace lk {

DriveHealth driveHealthFromText(const QString& text) {
  // Lower-cased first, so "WARNING" matches; an unknown or empty text becomes unknown instead of
  // an error.
  const QString lower = text.toLower();
  if (lower == QStringLiteral("healthy")) return DriveHealth::healthy;
  if (lower == QStringLiteral("warning")) return DriveHealth::warning;
  if (lower == QStringLiteral("failing")) return DriveHealth::failing;
  return DriveHealth::unknown;
}

QString driveDisplayName(const QString& label, const QString& mountPath) {
  QString letter;
  // The size check guards at(1). "d:\media" gives "D:" with its colon, "/mnt/usb" and "x" give
  // nothing.
  if (mountPath.size() > 1 && mountPath.at(1) == QLatin1Char(':')) letter = mountPath.left(2).toUpper();
  if (!label.isEmpty()) return letter.isEmpty() ? label : label + QStringLiteral(" (") + letter + QLatin1Char(')');
  return letter.isEmpty() ? mountPath : letter;
}

StorageDrive StorageDrive::fromJson(const QJsonObject& json) {
  StorageDrive drive;
  // Read before the name, which is built from it and the label. The label itself is not kept.
  drive.mountPath = json_read::text(json, QStringLiteral("mount_path")).value_or(QString());
  drive.id = json_read::text(json, QStringLiteral("id")).value_or(QString());
  drive.name = driveDisplayName(json_read::text(json, QStringLiteral("label")).value_or(QString()), drive.mountPath);
  // A fraction is dropped: 100.9 becomes 100.
  drive.totalBytes = json_read::truncatedInteger(json, QStringLiteral("total_bytes")).value_or(0);
  drive.usedBytes = json_read::truncatedInteger(json, QStringLiteral("used_bytes")).value_or(0);
  drive.health = driveHealthFromText(json_read::text(json, QStringLiteral("smart_status")).value_or(QString()));
  drive.isAvailable = json_read::flag(json, QStringLiteral("is_available")).value_or(false);
  drive.isRemovable = json_read::flag(json, QStringLiteral("is_removable")).value_or(false);
  drive.readOnly = json_read::flag(json, QStringLiteral("read_only")).value_or(false);
  drive.unreadable = json_read::flag(json, QStringLiteral("unreadable")).value_or(false);
  return drive;
}

QList<StorageDrive> StorageDrive::listFromJson(const QJsonValue& json) {
  if (json.isNull()) return {};
  if (!json.isArray()) throw JsonFormatError(QStringLiteral("the drive list is not a JSON array"));
  QList<StorageDrive> drives;
  for (const QJsonValue& element : json.toArray()) {
    // One bad element fails the whole list; no partial list is returned.
    if (!element.isObject()) throw JsonFormatError(QStringLiteral("a drive is not a JSON object"));
    drives.append(fromJson(element.toObject()));
  }
  return drives;
}

}  // namespace lk
