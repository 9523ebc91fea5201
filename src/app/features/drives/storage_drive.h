#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace lk {

// The SMART verdict of a drive.
enum class DriveHealth { healthy, warning, failing, unknown };

// One drive of a NAS (an element of GET /api/v1/drives).
struct StorageDrive {
  QString id;
  QString name;  // the display name: the label with its drive letter, or the letter, or the mount path
  QString mountPath;
  qint64 totalBytes = 0;
  qint64 usedBytes = 0;
  DriveHealth health = DriveHealth::unknown;
  bool isAvailable = false;
  bool isRemovable = false;
  bool readOnly = false;
  bool unreadable = false;

  // Strict: a key of another type than expected throws JsonFormatError.
  static StorageDrive fromJson(const QJsonObject& json);
  // A JSON array of drives (null: none); anything else throws JsonFormatError.
  static QList<StorageDrive> listFromJson(const QJsonValue& json);
  bool operator==(const StorageDrive&) const = default;
};

DriveHealth driveHealthFromText(const QString& text);
// "Media (D:)" from the label and a Windows mount path; see StorageDrive::name.
QString driveDisplayName(const QString& label, const QString& mountPath);

}  // namespace lk
