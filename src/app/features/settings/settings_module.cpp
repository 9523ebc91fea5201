#include "features/settings/settings_module.h"

#include "features/settings/settings_repository.h"

namespace lk {

SettingsModule::SettingsModule(SettingsDeps deps) : deps_(std::move(deps)) {
  if (deps_.watchMainClient) {
    watcher_ = std::make_unique<QObject>();
    deps_.watchMainClient(watcher_.get(), [this, life = scope_.life()] {
      if (life) repository_.reset();
    });
  }
}

SettingsModule::~SettingsModule() = default;

std::shared_ptr<SettingsRepository> SettingsModule::settingsRepository() {
  if (!repository_) repository_ = std::make_shared<SettingsRepository>(deps_.mainClient, deps_.sessionClient);
  return repository_;
}

}  // namespace lk
