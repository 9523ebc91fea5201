#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <qcoro/qcorotask.h>

#include "core/bugreport/lifecycle_breadcrumbs.h"
#include "core/identity/local_identity_guard.h"
#include "core/network/client_link.h"
#include "core/utils/controller_family.h"
#include "core/utils/task_scope.h"
#include "features/drives/storage_drive.h"
#include "features/phone_backup/album_measures.h"
#include "features/phone_backup/asset_source.h"
#include "features/phone_backup/backup_records.h"
#include "features/phone_backup/destination_browse.h"
#include "features/phone_backup/phone_backup_actions.h"
#include "features/phone_backup/phone_backup_run.h"
#include "features/phone_backup/phone_backup_schedule.h"
#include "features/phone_backup/phone_backup_stores.h"
#include "features/phone_backup/provider_value.h"

namespace lk {

class BackupChecksumLedger;
class FileBackupChecksumLedger;
class FilesRepository;
class HttpClient;
class LocalNotifier;
class PhoneBackupRepository;
class PhoneBackupRunLock;
class PhoneFolderSource;
class PhoneBackupLocalSet;
class PhoneBackupRunStore;
class PhotoLibrary;
class SecureStorage;
class TimerSource;

// What the photo backup takes: core services, never the graph.
struct PhoneBackupDeps {
  std::shared_ptr<SecureStorage> storage;
  // The application-support folder (the ledger sits directly in it).
  std::function<QString()> applicationSupportDir;
  // The system's photo library (on the desktop, one that refuses access).
  std::shared_ptr<PhotoLibrary> photoLibrary;
  // The active NAS's client, asked at each use of the repository (dioProvider).
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  // "Now" and the run lock's heartbeat; outlives the module.
  TimerSource* timers = nullptr;
  // The one folder source of the container (none: the sample folder).
  std::shared_ptr<PhoneFolderSource> folderSource;

  // Follows the rebuilds of the main client (dioChanged): the values read over it are
  // built again. Empty: never rebuilt.
  std::function<void(QObject* context, std::function<void()>)> watchMainClient;
  // The computer's model name ("unknown" when the host cannot tell).
  std::function<QCoro::Task<QString>()> readDeviceModel;
  // The user's profile id in the settings state, read at each call; empty: none.
  std::function<QString()> profileId;
  // The file API of the active NAS (a new one once the main client was rebuilt).
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
  // The active NAS's drives.
  std::function<QCoro::Task<QList<StorageDrive>>()> getDrives;
  // The client's own notifications.
  std::function<std::shared_ptr<LocalNotifier>()> notifier;
  // The one-shot check of this computer's link, asked at each use.
  std::function<QCoro::Task<ClientLink>()> clientLinkCheck;
  // A connection check of the active NAS, and its URL afterwards (empty: no route).
  std::function<QCoro::Task<void>()> probe;
  std::function<QString()> activeUrl;
  // Whether the on-open check may run backups, asked at each call (empty: never, as on
  // this build).
  std::function<bool()> onOpenEligible;
  // None: this build's registrar, which does nothing.
  std::shared_ptr<BackupTaskRegistrar> registrar;
  // Where the backup's log lines go; empty: phoneBackupLog.
  std::function<void(const QString& level, const QString& message)> log;
};

// A line of the application's log under "phone_backup" (the bug report masks it as
// it masks every line).
void phoneBackupLog(const QString& level, const QString& message);

// The stores an owner change of this computer wipes.
struct PhoneBackupWipeStores {
  std::shared_ptr<BackupChecksumLedger> ledger;
  std::shared_ptr<PhoneBackupRunStore> reviews;
  std::shared_ptr<PhoneBackupLocalSet> localSet;
};

// Fills the guard's ledger, pending-review and local-backup-set steps.
void setPhoneBackupWipeSteps(LocalIdentityWipeTargets& targets, PhoneBackupWipeStores stores);

// Builds the photo backup's objects on first use and owns them for the container's
// life: the checksum ledger, the local backup set, the pending-review store, the asset
// source with its part sizes, the album list and album measures, the records API, the
// run lock and the folder source; the values the backup screens read (kept per key,
// built again when invalidated or when the main client is rebuilt), the actions, the
// destination browser, the schedule and the on-open check.
class PhoneBackupModule final : public PhoneBackupProviderRef {
public:
  template <typename T>
  using Values = ControllerFamily<std::monostate, ProviderValue<T>>;
  template <typename T>
  using KeyedValues = ControllerFamily<QString, ProviderValue<T>>;

  explicit PhoneBackupModule(PhoneBackupDeps deps);
  ~PhoneBackupModule() override;

  std::shared_ptr<BackupChecksumLedger> backupChecksumLedger();
  std::shared_ptr<AssetSource> backupAssetSource();
  // The run's part-size function.
  PartSizeFn phoneAssetSize();
  // One measure per album id, kept until invalidated.
  ControllerFamily<QString, AlbumMeasureController>& albumMeasure() { return albumMeasure_; }
  // The photo library's albums, kept until invalidated.
  ControllerFamily<std::monostate, PhoneAlbumsController>& phoneAlbums() { return phoneAlbums_; }

  // The backup records API on the active NAS's client: a new one once that client was
  // replaced (calls under way finish on the old one).
  std::shared_ptr<PhoneBackupRepository> phoneBackupRepository() override;
  std::shared_ptr<PhoneBackupRunLock> phoneBackupRunLock();
  std::shared_ptr<PhoneFolderSource> phoneFolderSource() override;
  // The system's photo library, as given (the review thumbnails read it).
  std::shared_ptr<PhotoLibrary> photoLibrary() const { return deps_.photoLibrary; }

  PhoneBackupWipeStores wipeStores();

  // The values. The three lists do not retry a failed load: it stays failed until it
  // is invalidated or the main client is rebuilt; the others retry as the policy says.
  // A value is read through read…() (made when missing) or watched through its family.
  Values<QList<PhoneBackup>>& phoneBackups() { return phoneBackups_; }
  Values<QStringList>& localBackupIds() { return localBackupIds_; }
  // The listed records that are in the local set, in the NAS's order.
  Values<QList<PhoneBackup>>& localPhoneBackups() { return localPhoneBackups_; }
  KeyedValues<PhoneBackup>& phoneBackup() { return phoneBackup_; }
  // Disposed once nothing watches it.
  KeyedValues<QList<ReviewItem>>& pendingReview() { return pendingReview_; }
  KeyedValues<DestinationInfo>& destinationInfo() { return destinationInfo_; }
  KeyedValues<QList<LeftOutItem>>& leftOut() { return leftOut_; }
  Values<QList<StorageDrive>>& phoneBackupDrives() { return phoneBackupDrives_; }
  // The destination screen's folder lists by (drive id, parent; none: the drive's top),
  // kept after the screen closes.
  using DestinationFoldersKey = std::pair<QString, std::optional<QString>>;
  ControllerFamily<DestinationFoldersKey, ProviderValue<QList<DestinationFolder>>>& destinationFolders() {
    return destinationFolders_;
  }

  QCoro::Task<QList<PhoneBackup>> readPhoneBackups();
  QCoro::Task<QStringList> readLocalBackupIds();
  QCoro::Task<QList<PhoneBackup>> readLocalPhoneBackups();
  QCoro::Task<PhoneBackup> readPhoneBackup(QString id);
  QCoro::Task<QList<ReviewItem>> readPendingReview(QString id);
  QCoro::Task<DestinationInfo> readDestinationInfo(QString folderId);
  QCoro::Task<QList<LeftOutItem>> readLeftOut(QString id);
  QCoro::Task<QList<StorageDrive>> readPhoneBackupDrives();

  PhoneBackupActions& phoneBackupActions();
  // Over the file API of the moment (a new one once that was replaced).
  std::shared_ptr<DestinationBrowse> destinationBrowse();

  // PhoneBackupProviderRef
  std::optional<QList<PhoneBackup>> phoneBackupsNow() const override { return phoneBackupsSeen_; }
  std::optional<QString> phoneBackupMemberId() const override;
  QCoro::Task<QString> readDeviceModel() override;
  QCoro::Task<RunResult> runOne(PhoneBackup backup) override;
  void invalidatePhoneBackups() override;
  void invalidateLocalBackupIds() override;
  void invalidatePhoneBackup(const QString& id) override;
  void invalidatePendingReview(const QString& id) override;
  void invalidateLeftOut(const QString& id) override;
  std::shared_ptr<PhoneBackupLocalSet> phoneBackupLocalSet() override;
  std::shared_ptr<PhoneBackupRunStore> phoneBackupRunStore() override;

  // Scheduling.
  PhoneBackupSchedule& phoneBackupSchedule();
  PhoneBackupOnOpen& phoneBackupOnOpen();
  // Whether the NAS can be reached now: a connection check, then a non-empty URL.
  QCoro::Task<bool> phoneBackupNasReachable();
  // Every due backup of this computer, one after another; failures are logged under
  // "phone_backup" (an unreachable NAS ends it quietly).
  QCoro::Task<void> runAllDue();
  // The root's listening: the schedule follows every list of local backups (at once,
  // and each time the list is built again). Once; later calls do nothing.
  void startScheduleSync();

private:
  template <typename Key, typename T>
  QCoro::Task<T> read(ControllerFamily<Key, ProviderValue<T>>& family, Key key);
  QCoro::Task<QList<PhoneBackup>> listPhoneBackups(int generation);
  QCoro::Task<QList<PhoneBackup>> filterLocal();
  QCoro::Task<RunResult> runSteps(PhoneBackup backup);
  void onMainClientChanged();
  void followLocalBackups();
  void log(const QString& level, const QString& message) const;
  RetryPolicy keptRetry() const { return {}; }

  PhoneBackupDeps deps_;
  std::shared_ptr<FileBackupChecksumLedger> ledger_;
  std::shared_ptr<PhoneBackupLocalSet> localSet_;
  std::shared_ptr<PhoneBackupRunStore> runStore_;
  std::shared_ptr<AssetSource> assetSource_;
  std::shared_ptr<PhoneBackupRepository> repository_;
  std::shared_ptr<PhoneBackupRunLock> runLock_;
  std::shared_ptr<RealDestinationBrowse> browse_;
  // What the newest read of the list answered (one generation per value of the list).
  std::optional<QList<PhoneBackup>> phoneBackupsSeen_;
  int phoneBackupsGeneration_ = 0;
  std::unique_ptr<PhoneBackupSchedule> schedule_;
  std::unique_ptr<PhoneBackupOnOpen> onOpen_;
  // Before the objects they read go.
  ControllerFamily<QString, AlbumMeasureController> albumMeasure_;
  ControllerFamily<std::monostate, PhoneAlbumsController> phoneAlbums_;
  // The values that watch others go first.
  Values<QList<PhoneBackup>> phoneBackups_;
  Values<QStringList> localBackupIds_;
  KeyedValues<PhoneBackup> phoneBackup_;
  KeyedValues<QList<ReviewItem>> pendingReview_;
  KeyedValues<DestinationInfo> destinationInfo_;
  KeyedValues<QList<LeftOutItem>> leftOut_;
  Values<QList<StorageDrive>> phoneBackupDrives_;
  ControllerFamily<DestinationFoldersKey, ProviderValue<QList<DestinationFolder>>> destinationFolders_;
  Values<QList<PhoneBackup>> localPhoneBackups_;
  Values<QList<PhoneBackup>>::Watch scheduleWatch_;
  std::unique_ptr<RealPhoneBackupActions> actions_;
  // Receives the main client's rebuilds for as long as the module lives.
  QObject context_;
  TaskScope scope_;
};

}  // namespace lk
