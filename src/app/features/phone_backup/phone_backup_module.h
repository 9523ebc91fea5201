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
class PhoneBackupLocalSet;
class PhoneBackupRunStore;
class PhotoLibrary;
class SecureStorage;

// What the photo backup takes: core services, never the graph.
struct PhoneBackupDeps {
  std::shared_ptr<SecureStorage> storage;
  // The application-support folder (the ledger sits directly in it).
  std::function<QString()> applicationSupportDir;
  // The system's photo library (on the desktop, one that refuses access).
  std::shared_ptr<PhotoLibrary> photoLibrary;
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
// source with its part sizes, and the album list and album measures.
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

  PhoneBackupWipeStores wipeStores();

private:
  PhoneBackupDeps deps_;
  std::shared_ptr<FileBackupChecksumLedger> ledger_;
  std::shared_ptr<PhoneBackupLocalSet> localSet_;
  std::shared_ptr<PhoneBackupRunStore> runStore_;
  std::shared_ptr<AssetSource> assetSource_;
  // Before the objects they read go.
  ControllerFamily<QString, AlbumMeasureController> albumMeasure_;
  ControllerFamily<std::monostate, PhoneAlbumsController> phoneAlbums_;
};

}  // namespace lk
