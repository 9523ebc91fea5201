/*
 * Builds the update feature's objects when they are first asked for and keeps them in one module.
 * The controller reaches the repository and the dismiss store through callbacks, and the pop-up
 * tag is built over the controller, so asking for the tag makes the controller too. Realtime
 * events enter through ingest. Callbacks that reach back into the module first check a TaskScope
 * life and give null once it has ended.
 */
#include "features/update/update_module.h"

#include "core/api/realtime_dispatcher.h"
#include "core/storage/secure_storage.h"
#include "features/update/update_controller.h"
#include "features/update/update_dismiss_store.h"
#include "features/update/update_repository.h"

namespace lk {
namespace {

// By value, so the coroutine's own frame holds the string instead of pointing into the caller's
// lambda.
QCoro::Task<QString> versionOf(QString version) { co_return version; }

}  // namespace

UpdateModule::UpdateModule(UpdateDeps deps) : deps_(std::move(deps)) {
  if (deps_.dispatcher) deps_.dispatcher->setUpdateSink(this);
}

UpdateModule::~UpdateModule() {
  // Unregistered before the teardown, so no event can reach ingest and make a new controller in a
  // dying module.
  if (deps_.dispatcher) deps_.dispatcher->setUpdateSink(nullptr);
  apkUpdate_.reset();
  // The tag holds a plain pointer to the controller, so it goes first. Resetting here also ends
  // these objects while deps_ and scope_ still exist.
  popupTag_.reset();
  controller_.reset();
}

std::shared_ptr<UpdateRepository> UpdateModule::updateRepository() {
  if (!repository_) {
    TaskScope::Life life = scope_.life();
    repository_ = std::make_shared<UpdateRepository>([this, life]() -> std::shared_ptr<HttpClient> {
      return life && deps_.mainClient ? deps_.mainClient() : nullptr;
    });
  }
  return repository_;
}

std::shared_ptr<UpdateDismissStore> UpdateModule::updateDismissStore() {
  if (!dismissStore_) {
    dismissStore_ = std::make_shared<SecureUpdateDismissStore>(deps_.secureStorage ? deps_.secureStorage() : nullptr);
  }
  return dismissStore_;
}

UpdateController& UpdateModule::updateController() {
  if (controller_) return *controller_;
  TaskScope::Life life = scope_.life();
  UpdateControllerDeps d;
  d.timers = deps_.timers;
  d.repository = [this, life]() -> std::shared_ptr<UpdateRepository> { return life ? updateRepository() : nullptr; };
  d.dismissStore = [this, life]() -> std::shared_ptr<UpdateDismissStore> {
    return life ? updateDismissStore() : nullptr;
  };
  d.appVersion = [version = deps_.appVersion] { return versionOf(version); };
  d.activeDeviceId = deps_.activeDeviceId;
  d.watchActiveNas = deps_.watchActiveNas;
  controller_ = std::make_unique<UpdateController>(std::move(d));
  return *controller_;
}

UpdatePopupTag& UpdateModule::updatePopupTag() {
  if (!popupTag_) {
    UpdatePopupTag::Deps d;
    d.controller = &updateController();
    d.settings = deps_.settings;
    d.watchSettings = deps_.watchSettings;
    popupTag_ = std::make_unique<UpdatePopupTag>(std::move(d));
  }
  return *popupTag_;
}

ApkUpdateProvider& UpdateModule::apkUpdate() {
  if (!apkUpdate_) {
    TaskScope::Life life = scope_.life();
    ApkUpdateDeps d;
    d.platform = deps_.platform;
    d.runningVersion = deps_.appVersion;
    d.feedUrl = deps_.releaseFeedUrl;
    d.downloadPageUrl = deps_.releasePageUrl;
    d.feedClient = [this, life]() -> std::shared_ptr<HttpClient> {
      return life && deps_.plainClient ? deps_.plainClient() : nullptr;
    };
    d.openUrl = deps_.urlOpener;
    apkUpdate_ = std::make_unique<ApkUpdateProvider>(std::move(d));
  }
  return *apkUpdate_;
}

void UpdateModule::ingest(const QJsonObject& event) { updateController().ingest(event); }

}  // namespace lk
