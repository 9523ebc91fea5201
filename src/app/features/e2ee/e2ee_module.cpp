#include "features/e2ee/e2ee_module.h"

#include <utility>

#include "core/api/cloud_api_client.h"
#include "core/utils/timer_source.h"

namespace lk {

E2eeModule::E2eeModule(E2eeDeps deps) : deps_(std::move(deps)) {}

E2eeModule::~E2eeModule() = default;

std::shared_ptr<E2eeRepository> E2eeModule::e2eeRepository() {
  if (!repository_)
    repository_ = std::make_shared<E2eeRepository>(deps_.mainClient, deps_.activeUploader, deps_.uploaderFor);
  return repository_;
}

RecoveryNasDeviceId E2eeModule::e2eeRecoveryNasDeviceId() const {
  return recoveryNasDeviceId(deps_.identity, deps_.nasTokenStore);
}

std::shared_ptr<E2eeRecoveryService> E2eeModule::e2eeRecoveryService() {
  if (!recovery_) {
    TimerSource* timers = deps_.timers;
    E2eeRecoveryService::Clock clock;
    if (timers) clock = [timers] { return timers->now(); };
    std::shared_ptr<CloudApiClient> cloud = deps_.cloudApiClient ? deps_.cloudApiClient() : nullptr;
    recovery_ = std::make_shared<E2eeRecoveryService>(e2eeRepository(), std::move(cloud), e2eeRecoveryNasDeviceId(),
                                                      std::move(clock));
  }
  return recovery_;
}

}  // namespace lk
