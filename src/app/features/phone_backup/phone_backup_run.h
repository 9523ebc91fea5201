#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "features/drives/storage_drive.h"
#include "features/phone_backup/asset_source.h"
#include "features/phone_backup/backup_records.h"

namespace lk {

class AssetSource;
class BackupChecksumLedger;
class FilesRepository;
class LocalNotifier;
class PhoneBackupRepository;
class PhoneBackupRunStore;
class PhoneFolderSource;

// Everything one backup run uses, built by the caller for that run.
struct RunDeps {
  PhoneBackup backup;  // as last read from the NAS
  std::shared_ptr<AssetSource> assets;
  std::shared_ptr<PhoneFolderSource> folders;
  std::shared_ptr<BackupChecksumLedger> ledger;
  std::shared_ptr<PhoneBackupRepository> repository;
  std::shared_ptr<FilesRepository> files;
  std::shared_ptr<PhoneBackupRunStore> runStore;
  // The drives of the active NAS, for the destination's free space.
  std::function<QCoro::Task<QList<StorageDrive>>()> getDrives;
  // Whether this computer is on an unmetered link.
  std::function<QCoro::Task<bool>()> isOnWifi;
  std::shared_ptr<LocalNotifier> notifier;
  // The source's display name.
  std::function<QString(const QString& sourceId)> labelFor;
  PartSizeFn partSize;
  // Whether a folder source may be read now.
  bool inForeground = true;
};

// How a run ended; compared by identity only.
enum class RunOutcome {
  completed,
  waitingForWifi,
  pausedForSpace,
  needsAnswer,
  needsPermission,
  destinationMissing,
  nasUnreachable,
  failed,
  alreadyRunning,
  needsForeground,
};

struct RunResult {
  RunOutcome outcome = RunOutcome::completed;
  std::exception_ptr error;  // what ended a failed run; none otherwise
};

// One run of one backup job: reads the source, asks the NAS what it lacks, uploads
// that into the job's folder, records it and ends with an outcome. Takes no lock: the
// caller runs it inside the job's run lock.
QCoro::Task<RunResult> runPhoneBackup(RunDeps deps);

// The name with " (n)" before its last extension ("IMG_0001 (2).HEIC", "notes (3)",
// ".profile (2)").
QString numberedName(const QString& name, qint64 n);

}  // namespace lk
