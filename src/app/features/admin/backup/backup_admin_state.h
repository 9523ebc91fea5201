#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "features/settings/backup_admin_models.h"

namespace lk {

// What BackupAdminState::copyWith may change: a field left none keeps its value,
// except `error`, which is replaced on every call (none clears it).
struct BackupAdminChanges {
  std::optional<BackupS3Config> config;
  std::optional<QList<AdminBackupRun>> runs;
  std::optional<StagedRestoreStatus> stagedRestore;
  std::optional<bool> isLoading;
  std::optional<QString> error;
  std::optional<QString> nasId;
};

// The NAS's own backups as the backup screen shows them.
struct BackupAdminState {
  Q_GADGET
  Q_PROPERTY(QVariantMap config READ configForQml)
  Q_PROPERTY(QVariantList runs READ runsForQml)
  Q_PROPERTY(QVariantMap stagedRestore READ stagedRestoreForQml)
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(QString error READ errorForQml)
  Q_PROPERTY(QString nasId MEMBER nasId)

public:
  BackupS3Config config;
  QList<AdminBackupRun> runs;
  StagedRestoreStatus stagedRestore;
  bool isLoading = true;  // until the first load ends
  std::optional<QString> error;
  // The NAS the state was read from (empty: none yet), so that a screen opened while
  // another NAS is active reads again before it shows anything.
  QString nasId;

  BackupAdminState copyWith(const BackupAdminChanges& changes) const;
  bool operator==(const BackupAdminState&) const = default;

  // configured, endpoint, bucket, region, useSsl, passphraseSet, passphraseSetOn (the
  // date as "Mar 5, 2025"), paths and defaultPaths ({driveId: [folders]}, with
  // pathDrives and defaultPathDrives their ids in order), needsFullDiskAccess.
  QVariantMap configForQml() const;
  // id, target, kind, generation, status, filesCopied, filesSkipped, error ("" for none).
  QVariantList runsForQml() const;
  QVariantMap stagedRestoreForQml() const;
  QString errorForQml() const { return error.value_or(QString()); }
};

// The local date as the passphrase card writes it: "Mar 5, 2025" (English month
// names whatever the locale).
QString backupDateText(const QDateTime& time);

}  // namespace lk
