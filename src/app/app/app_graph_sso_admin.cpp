// Single-sign-on administration: one controller for the run, over the active NAS's
// settings repository.
#include "app/app_graph.h"
#include "core/network/connection_manager.h"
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
    ssoAdmin_ = std::make_unique<SsoAdminController>(std::move(d));
  }
  return *ssoAdmin_;
}

}  // namespace lk
