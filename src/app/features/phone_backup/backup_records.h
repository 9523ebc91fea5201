#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/theme/components/backup_row_state.h"
#include "core/utils/json/ordered_json.h"
#include "features/phone_backup/phone_backup_stores.h"

// The backup records of the NAS and every message of its backup API. Readers are
// strict: a required key missing or of the wrong type throws JsonFormatError, and so
// does an optional key of the wrong type.
namespace lk {

enum class BackupSourceKind { album, folder };

QString backupSourceKindName(BackupSourceKind kind);
// "album" or "folder"; none for any other text.
std::optional<BackupSourceKind> backupSourceKindFromName(const QString& name);

// What a backup reads: one album or one folder.
struct BackupSource {
  BackupSourceKind kind = BackupSourceKind::album;
  QString sourceId;
  QString sourceName;
  qint64 sourceItemCount = 0;
  qint64 sourcePlannedBytes = 0;
  bool operator==(const BackupSource&) const = default;
};

struct PhoneBackupSettings {
  bool wifiOnly = true;
  bool includeVideos = true;
  bool includeRaw = true;
  bool operator==(const PhoneBackupSettings&) const = default;
};

// One backup record: one source on a device copied into one folder of a NAS drive.
struct PhoneBackup {
  QString id;
  QString ownerId;
  QString phoneName;
  QString driveId;
  QString driveName;
  QString destinationFolderId;
  QString destinationPath;
  QString targetFolderName;
  // None while the NAS has no folder for this source (the run takes the destination
  // as gone).
  std::optional<QString> targetFolderId;
  BackupSource source;
  PhoneBackupSettings settings;
  BackupRowState state = BackupRowState::idle;
  // In the zone its text stated (a UTC time stays UTC, an offset stays that offset).
  std::optional<QDateTime> lastRunAt;
  bool paused = false;
  qint64 leftOutCount = 0;
  qint64 pendingReviewCount = 0;

  static PhoneBackup fromJson(const QJsonObject& json);
  // The NAS's keys in its order; `last_run_at` in UTC (null when none).
  OrderedJson toJson() const;
  bool operator==(const PhoneBackup&) const = default;
};

// One item offered to the NAS's check.
struct CheckItem {
  QString itemKey;
  QString checksum;
  QString name;  // the file name it gets on the NAS
  qint64 sizeBytes = 0;

  OrderedJson toJson() const;
  bool operator==(const CheckItem&) const = default;
};

// A checked item that was uploaded, with the NAS file that now holds it.
struct RecordItem : CheckItem {
  QString fileId;

  // The check item's keys, then `file_id`.
  OrderedJson toJson() const;
  bool operator==(const RecordItem&) const = default;
};

// The NAS's answer to one check batch; absent or null lists are empty.
struct CheckResult {
  QStringList present;
  QStringList newKeys;  // `new`: keys the NAS wants uploaded
  QStringList leftOut;
  // Backed up before and since deleted on the NAS (no thumbnail asset).
  QList<ReviewItem> deleted;
  bool destinationMissing = false;

  static CheckResult fromJson(const QJsonObject& json);
  bool operator==(const CheckResult&) const = default;
};

// What the NAS says about a folder offered as a destination.
struct DestinationInfo {
  QString folderId;
  QString path;
  bool canWrite = false;
  // The other people who see files there (empty: only the user and the administrator).
  QStringList visibleTo;

  // `is_private_area` is required though not kept.
  static DestinationInfo fromJson(const QJsonObject& json);
  bool operator==(const DestinationInfo&) const = default;
};

// An item the user left out of a backup.
struct LeftOutItem {
  QString itemKey;
  QString name;
  qint64 sizeBytes = 0;
  QDateTime recordedAt;

  static LeftOutItem fromJson(const QJsonObject& json);
  bool operator==(const LeftOutItem&) const = default;
};

// The user's answer for one reviewed item.
enum class ReviewDecision { undecided, backUpAgain, leaveOut };

// A backup being set up: one record is created per source.
struct BackupDraft {
  QList<BackupSource> sources;
  std::optional<QString> driveId;
  std::optional<QString> destinationFolderId;
  PhoneBackupSettings settings;
  bool operator==(const BackupDraft&) const = default;
};

// The options a patch changes; only those given are sent.
struct PhoneBackupPatch {
  std::optional<bool> wifiOnly;
  std::optional<bool> includeVideos;
  std::optional<bool> includeRaw;
  std::optional<bool> paused;
};

namespace backup_wire {

// The answer's `items` (absent or null: none), each a record; one bad element fails
// the whole answer.
QList<PhoneBackup> backupListFromJson(const QJsonObject& json);
QList<LeftOutItem> leftOutListFromJson(const QJsonObject& json);

// Request bodies, keys in the order the NAS documents.
QByteArray createBody(const BackupSource& source, const QString& phoneName, const BackupDraft& draft);
QByteArray patchBody(const PhoneBackupPatch& patch);
QByteArray stateBody(const QString& state);
QByteArray checkBody(const QList<CheckItem>& items);
QByteArray recordBody(const QList<RecordItem>& items);
// Both lists always present.
QByteArray answerBody(const QStringList& backUpAgain, const QStringList& leaveOut);
QByteArray privateAreaBody(const QString& driveId);

}  // namespace backup_wire

}  // namespace lk
