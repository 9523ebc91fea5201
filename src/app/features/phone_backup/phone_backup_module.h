#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <variant>

#include "core/identity/local_identity_guard.h"
#include "core/utils/controller_family.h"
#include "features/phone_backup/album_measures.h"
#include "features/phone_backup/asset_source.h"

namespace lk {

class BackupChecksumLedger;
class FileBackupChecksumLedger;
class HttpClient;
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
};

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
// run lock and the folder source.
class PhoneBackupModule {
public:
  explicit PhoneBackupModule(PhoneBackupDeps deps);
  ~PhoneBackupModule();

  std::shared_ptr<BackupChecksumLedger> backupChecksumLedger();
  std::shared_ptr<PhoneBackupLocalSet> phoneBackupLocalSet();
  std::shared_ptr<PhoneBackupRunStore> phoneBackupRunStore();
  std::shared_ptr<AssetSource> backupAssetSource();
  // The run's part-size function.
  PartSizeFn phoneAssetSize();
  // One measure per album id, kept until invalidated.
  ControllerFamily<QString, AlbumMeasureController>& albumMeasure() { return albumMeasure_; }
  // The photo library's albums, kept until invalidated.
  ControllerFamily<std::monostate, PhoneAlbumsController>& phoneAlbums() { return phoneAlbums_; }

  // The backup records API on the active NAS's client: a new one once that client was
  // replaced (calls under way finish on the old one).
  std::shared_ptr<PhoneBackupRepository> phoneBackupRepository();
  std::shared_ptr<PhoneBackupRunLock> phoneBackupRunLock();
  std::shared_ptr<PhoneFolderSource> phoneFolderSource();

  PhoneBackupWipeStores wipeStores();

private:
  PhoneBackupDeps deps_;
  std::shared_ptr<FileBackupChecksumLedger> ledger_;
  std::shared_ptr<PhoneBackupLocalSet> localSet_;
  std::shared_ptr<PhoneBackupRunStore> runStore_;
  std::shared_ptr<AssetSource> assetSource_;
  std::shared_ptr<PhoneBackupRepository> repository_;
  std::shared_ptr<PhoneBackupRunLock> runLock_;
  // Before the objects they read go.
  ControllerFamily<QString, AlbumMeasureController> albumMeasure_;
  ControllerFamily<std::monostate, PhoneAlbumsController> phoneAlbums_;
};

}  // namespace lk
