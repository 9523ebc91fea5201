#include "features/offline/offline_module.h"

#include "features/files/files_repository.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_upload_queue.h"
#include "features/offline/offline_upload_service.h"

namespace lk {

OfflineModule::OfflineModule(OfflineDeps deps) : deps_(std::move(deps)) {}

OfflineModule::~OfflineModule() {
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
  return std::make_unique<OfflineUploadQueue>(deps_.clientLink, deps_.settings, offlineStore(), offlineUploadService());
}

}  // namespace lk
