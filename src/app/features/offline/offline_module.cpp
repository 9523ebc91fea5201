#include "features/offline/offline_module.h"

#include "core/storage/memory_secure_storage.h"
#include "features/files/files_repository.h"
#include "features/offline/offline_controller.h"
#include "features/offline/offline_settings_controller.h"
#include "features/offline/offline_settings_store.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_upload_queue.h"
#include "features/offline/offline_upload_service.h"

namespace lk {

OfflineModule::OfflineModule(OfflineDeps deps) : deps_(std::move(deps)) {}

OfflineModule::~OfflineModule() {
  controller_.reset();
  settings_.reset();
  uploadService_.reset();
  store_.reset();
}

OfflineStore& OfflineModule::offlineStore() {
  if (!store_) store_ = std::make_unique<FileOfflineStore>(deps_.appSupportRoot, *deps_.timers);
  return *store_;
}

OfflineUploadService& OfflineModule::offlineUploadService() {
  if (!uploadService_) {
    OfflineUploadService::Deps deps;
    deps.store = &offlineStore();
    deps.files = deps_.filesRepository;
    deps.timers = deps_.timers;
    uploadService_ = std::make_unique<OfflineUploadService>(std::move(deps));
  }
  return *uploadService_;
}

std::unique_ptr<OfflineUploadQueue> OfflineModule::makeUploadQueue() {
  OfflineUploadQueue::SettingsProvider settings = deps_.settings;
  if (!settings) settings = [this] { return settings_ ? settings_->state() : OfflineSettings(); };
  return std::make_unique<OfflineUploadQueue>(deps_.clientLink, std::move(settings), offlineStore(),
                                              offlineUploadService());
}

OfflineSettingsController& OfflineModule::offlineSettings() {
  if (!settings_) {
    std::shared_ptr<SecureStorage> storage = deps_.secureStorage ? deps_.secureStorage() : nullptr;
    // Without a storage (a module test): kept for the run only.
    if (!storage) storage = std::make_shared<MemorySecureStorage>();
    settingsStore_ = std::make_shared<SecureOfflineSettingsStore>(std::move(storage));
    settings_ = std::make_unique<OfflineSettingsController>(settingsStore_);
  }
  return *settings_;
}

OfflineController& OfflineModule::offlineController() {
  if (!controller_) {
    OfflineControllerDeps d;
    d.store = &offlineStore();
    d.settings = &offlineSettings();
    d.timers = deps_.timers;
    d.appSupportRoot = deps_.appSupportRoot;
    d.guardRoot = deps_.appSupportDir;
    d.resolveNasUrl = deps_.resolveNasUrl;
    d.filesRepository = deps_.filesRepository;
    d.clientLink = deps_.clientLink;
    d.watchLink = deps_.watchLink;
    d.currentLink = deps_.currentLink;
    d.drainMandates = deps_.drainMandates;
    controller_ = std::make_unique<OfflineController>(std::move(d));
  }
  return *controller_;
}

}  // namespace lk
