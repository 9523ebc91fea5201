// Single-sign-on administration: one controller for the run, over the active NAS's
// settings repository.
#include "app/app_graph.h"
#include "core/network/connection_manager.h"
#include "features/settings/settings_module.h"
#include "features/settings/settings_repository.h"

namespace lk {

SsoAdminController& AppGraph::ssoAdminController() {
  if (!ssoAdmin_) {
    TaskScope::Life life = scope_.life();
    SsoAdminDeps d;
    d.repository = [this, life]() -> std::shared_ptr<SettingsRepository> {
      return life ? settings().settingsRepository() : nullptr;
    };
    ConnectionManager* manager = &connectionManager();
    d.activeNasId = [manager] {
      const std::optional<ConnectionProfile>& profile = manager->profile();
      return profile ? profile->deviceId : QString();
    };
    d.watchActiveNas = [manager](QObject* context, std::function<void()> changed) {
      connect(manager, &ConnectionManager::profileChanged, context, std::move(changed));
    };
    // Sign-in replaces the settings controller once the new NAS's session is in (the
    // first session says so even when no settings controller was made yet).
    d.watchNasSession = [this, life](QObject* context, std::function<void()> changed) {
      if (!life) return;
      SettingsControllerEvents* events = &settings().settingsControllerEvents();
      connect(events, &SettingsControllerEvents::replaced, context, changed);
      connect(events, &SettingsControllerEvents::nasSessionArrived, context, std::move(changed));
    };
    ssoAdmin_ = std::make_unique<SsoAdminController>(std::move(d));
  }
  return *ssoAdmin_;
}

}  // namespace lk
