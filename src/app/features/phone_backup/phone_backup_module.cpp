#include "features/phone_backup/phone_backup_module.h"

#include "features/phone_backup/backup_checksum_ledger.h"
#include "features/phone_backup/phone_backup_repository.h"
#include "features/phone_backup/phone_backup_run_lock.h"
#include "features/phone_backup/phone_backup_stores.h"
#include "features/phone_backup/phone_folder_source.h"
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

std::shared_ptr<PhoneBackupRepository> PhoneBackupModule::phoneBackupRepository() {
  std::shared_ptr<HttpClient> client = deps_.mainClient ? deps_.mainClient() : nullptr;
  if (!repository_ || repository_->client().lock() != client)
    repository_ = std::make_shared<PhoneBackupRepository>(client);
  return repository_;
}

std::shared_ptr<PhoneBackupRunLock> PhoneBackupModule::phoneBackupRunLock() {
  if (!runLock_) runLock_ = std::make_shared<PhoneBackupRunLock>(deps_.applicationSupportDir, *deps_.timers);
  return runLock_;
}

std::shared_ptr<PhoneFolderSource> PhoneBackupModule::phoneFolderSource() {
  if (!deps_.folderSource) deps_.folderSource = std::make_shared<FakePhoneFolderSource>();
  return deps_.folderSource;
}

PhoneBackupWipeStores PhoneBackupModule::wipeStores() {
  return {backupChecksumLedger(), phoneBackupRunStore(), phoneBackupLocalSet()};
}

}  // namespace lk
