#include "features/e2ee/e2ee_module.h"

#include <utility>

#include "core/api/cloud_api_client.h"
#include "core/utils/timer_source.h"
#include "features/e2ee/e2ee_files_encryption.h"
#include "features/e2ee/e2ee_flows.h"
#include "features/files/files_repository.h"

namespace lk {

E2eeModule::E2eeModule(E2eeDeps deps) : deps_(std::move(deps)) {}

E2eeModule::~E2eeModule() {
  // The browser may hold the session past the module: what it holds no longer reaches
  // the module (the recovery provider checks its life).
  filesEncryption_.reset();
  flows_.reset();
}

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

std::shared_ptr<E2eeSessionController> E2eeModule::session() {
  if (session_) return session_;
  TaskScope::Life life = scope_.life();
  E2eeSessionController::Deps deps;
  deps.repository = e2eeRepository();
  deps.recovery = [this, life]() -> std::shared_ptr<E2eeRecoveryService> {
    return life ? e2eeRecoveryService() : nullptr;
  };
  deps.files = deps_.filesRepository;
  deps.deriveKek = deps_.kekDeriver;
  deps.timers = deps_.timers;
  session_ = std::make_shared<E2eeSessionController>(std::move(deps));
  return session_;
}

E2eeSessionController& E2eeModule::e2eeSession() { return *session(); }

std::shared_ptr<E2eeFlows> E2eeModule::e2eeFlows() {
  if (!flows_)
    flows_ = std::make_shared<E2eeFlows>(E2eeFlows::Deps{.session = session(),
                                                         .repository = e2eeRepository(),
                                                         .files = deps_.filesRepository,
                                                         .privateFolder = deps_.privateFolder});
  return flows_;
}

std::shared_ptr<E2eeFilesEncryption> E2eeModule::filesEncryption() {
  if (!filesEncryption_) filesEncryption_ = std::make_shared<E2eeFilesEncryption>(session(), e2eeFlows());
  return filesEncryption_;
}

}  // namespace lk
