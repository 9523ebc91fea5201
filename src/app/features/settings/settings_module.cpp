/*
 * Builds the settings repository, the settings controller and the studio profile provider on first
 * request, then hands out the same instance until something discards it. A change of main client
 * drops the repository and tells the studio provider, but leaves the controller standing: it holds
 * a callback to the repository, not the repository itself.
 */
#include "features/settings/settings_module.h"

#include "features/settings/settings_controller.h"
#include "features/settings/settings_repository.h"
#include "features/settings/studio_profile.h"

namespace lk {

SettingsModule::SettingsModule(SettingsDeps deps) : deps_(std::move(deps)) {
  if (deps_.watchMainClient) {
    watcher_ = std::make_unique<QObject>();
    deps_.watchMainClient(watcher_.get(), [this, life = scope_.life()] {
      if (!life) return;
      repository_.reset();
      if (studio_) studio_->repositoryReplaced();
    });
  }
}

SettingsModule::~SettingsModule() {
  // The members are all still alive while this body runs, so the controller can reach the
  // repository through its callbacks as it goes.
  controller_.reset();
  studio_.reset();
}

StudioProfileProvider& SettingsModule::studioProfileProvider() {
  if (!studio_) {
    studio_ = std::make_unique<StudioProfileProvider>(
        [this, life = scope_.life()]() -> std::shared_ptr<StudioProfileRepository> {
          // The client is asked for again on each call; without one the provider gets null instead
          // of a repository.
          std::shared_ptr<HttpClient> client = life && deps_.mainClient ? deps_.mainClient() : nullptr;
          if (!client) return nullptr;
          return std::make_shared<HttpStudioProfileRepository>(std::move(client));
        });
  }
  return *studio_;
}

std::shared_ptr<SettingsRepository> SettingsModule::settingsRepository() {
  if (!repository_) repository_ = std::make_shared<SettingsRepository>(deps_.mainClient, deps_.sessionClient);
  return repository_;
}

SettingsController& SettingsModule::settingsController() {
  if (!controller_) {
    TaskScope::Life life = scope_.life();
    SettingsControllerDeps d;
    d.timers = deps_.timers;
    d.repository = [this, life]() -> std::shared_ptr<SettingsRepository> {
      // After a client change this call builds the new repository.
      return life ? settingsRepository() : nullptr;
    };
    d.accountCardStore = deps_.accountCardStore;
    d.identity = deps_.identity;
    d.avatarService = deps_.avatarService;
    d.refreshAccountCard = deps_.refreshAccountCard;
    d.currentProfile = deps_.currentProfile;
    d.persistProfile = deps_.persistProfile;
    d.configure = deps_.configure;
    d.focusDashboardOn = deps_.focusDashboardOn;
    d.connection = deps_.connection;
    controller_ = std::make_unique<SettingsController>(std::move(d));
  }
  return *controller_;
}

void SettingsModule::invalidateSettingsController() {
  if (!controller_) return;
  // Out of the member first: a reader woken by the disposal makes a new one.
  std::unique_ptr<SettingsController> gone = std::move(controller_);
  gone.reset();
  emit events_.replaced();
}

void SettingsModule::nasSessionArrived() {
  // Listeners hear `replaced` before `nasSessionArrived`, and hear it only when a controller
  // existed.
  invalidateSettingsController();
  if (studio_) studio_->repositoryReplaced();
  emit events_.nasSessionArrived();
}

}  // namespace lk
