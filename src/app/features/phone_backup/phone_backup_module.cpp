#include "features/phone_backup/phone_backup_module.h"

#include "features/phone_backup/backup_checksum_ledger.h"
#include "features/phone_backup/phone_backup_stores.h"
#include "features/phone_backup/photo_library_asset_source.h"

namespace lk {

void setPhoneBackupWipeSteps(LocalIdentityWipeTargets& targets, PhoneBackupWipeStores stores) {
  if (auto ledger = stores.ledger) targets.clearBackupLedger = [ledger] { return ledger->clear(); };
  if (auto reviews = stores.reviews) targets.clearBackupReviews = [reviews] { return reviews->clearAll(); };
  if (auto set = stores.localSet) targets.clearLocalBackupSet = [set] { return set->clear(); };
}

PhoneBackupModule::PhoneBackupModule(PhoneBackupDeps deps)
    : deps_(std::move(deps)),
      albumMeasure_(
          [this](const QString& albumId) {
            std::shared_ptr<AssetSource> source = backupAssetSource();
            PartSizeFn partSize = phoneAssetSize();
            std::shared_ptr<BackupChecksumLedger> ledger = backupChecksumLedger();
            return std::make_unique<AlbumMeasureController>(albumId, [source, partSize, ledger](QString id) {
              return measureAlbum(source, partSize, ledger, std::move(id));
            });
          },
          ControllerFamily<QString, AlbumMeasureController>::Keep::forRun),
      phoneAlbums_(
          [this](const std::monostate&) {
            std::shared_ptr<AssetSource> source = backupAssetSource();
            return std::make_unique<PhoneAlbumsController>([source] { return source->listAlbums(); });
          },
          ControllerFamily<std::monostate, PhoneAlbumsController>::Keep::forRun) {}

PhoneBackupModule::~PhoneBackupModule() = default;

std::shared_ptr<BackupChecksumLedger> PhoneBackupModule::backupChecksumLedger() {
  if (!ledger_) ledger_ = std::make_shared<FileBackupChecksumLedger>(deps_.applicationSupportDir);
  return ledger_;
}

std::shared_ptr<PhoneBackupLocalSet> PhoneBackupModule::phoneBackupLocalSet() {
  if (!localSet_) localSet_ = std::make_shared<PhoneBackupLocalSet>(deps_.storage);
  return localSet_;
}

std::shared_ptr<PhoneBackupRunStore> PhoneBackupModule::phoneBackupRunStore() {
  if (!runStore_) runStore_ = std::make_shared<PhoneBackupRunStore>(deps_.storage);
  return runStore_;
}

std::shared_ptr<AssetSource> PhoneBackupModule::backupAssetSource() {
  if (!assetSource_) assetSource_ = std::make_shared<PhotoLibraryAssetSource>(deps_.photoLibrary);
  return assetSource_;
}

PartSizeFn PhoneBackupModule::phoneAssetSize() {
  std::shared_ptr<PhotoLibrary> library = deps_.photoLibrary;
  return [library](QString assetId, BackupPartKind kind) {
    return photoLibraryPartSize(library, std::move(assetId), kind);
  };
}

PhoneBackupWipeStores PhoneBackupModule::wipeStores() {
  return {backupChecksumLedger(), phoneBackupRunStore(), phoneBackupLocalSet()};
}

}  // namespace lk
