#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace lk {

// Drive id -> absolute folders, in the order the NAS listed the drives.
using BackupPathMap = QList<QPair<QString, QStringList>>;

// The NAS's backup configuration. It never carries the S3 keys or the passphrase,
// only the time the passphrase was set (none: no passphrase yet).
struct BackupS3Config {
  bool configured = false;
  QString endpoint;
  QString bucket;
  QString region;
  bool useSsl = false;
  std::optional<QDateTime> dumpPassphraseSetAt;
  BackupPathMap paths;
  BackupPathMap defaultPaths;
  bool needsFullDiskAccess = false;

  // The whole reply's text, read so that the folder maps keep the NAS's drive order.
  // A value of the wrong type throws JsonFormatError.
  static BackupS3Config fromJsonText(const QByteArray& text);
  bool operator==(const BackupS3Config&) const = default;
};

// The folders of one drive in a map (none: the drive is not a key).
const QStringList* backupPathsOf(const BackupPathMap& map, const QString& driveId);

// One run of the USB or S3 backup.
struct AdminBackupRun {
  QString id;
  QString target;  // "s3://…" for the bucket, else a local path
  QString kind;    // "incremental", or any other value (a full run)
  QString generation;
  QString status = QStringLiteral("running");
  qint64 filesCopied = 0;
  qint64 filesSkipped = 0;
  std::optional<QString> error;

  static AdminBackupRun fromJson(const QJsonObject& json);
  bool operator==(const AdminBackupRun&) const = default;
};

// Whether a restore waits for the device's next reboot.
struct StagedRestoreStatus {
  bool staged = false;
  QString generation;
  std::optional<QDateTime> stagedAt;

  static StagedRestoreStatus fromJson(const QJsonObject& json);
  bool operator==(const StagedRestoreStatus&) const = default;
};

// The reply to staging a restore.
struct BackupRestoreStaged {
  QString generation;
  QString warning;
  QString nextStep;

  static BackupRestoreStaged fromJson(const QJsonObject& json);
  bool operator==(const BackupRestoreStaged&) const = default;
};

}  // namespace lk
