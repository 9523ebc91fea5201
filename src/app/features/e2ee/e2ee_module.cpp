/*
 * Wires the encryption feature together, creating each shared object on first request and
 * returning the same one afterwards. The session sits at the centre: the flows, the file browser's
 * view, the unlock prompt and the dialogs all reach the one instance, which itself uses the shared
 * repository. Callbacks that point back into the module carry the life of its scope and answer
 * null once that has ended, because their holders may outlive the module.
 */
#include "features/e2ee/e2ee_module.h"

#include <utility>

#include "core/api/cloud_api_client.h"
#include "core/utils/timer_source.h"
#include "features/e2ee/e2ee_files_encryption.h"
#include "features/e2ee/e2ee_flows.h"
#include "features/files/files_repository.h"

namespace lk {

E2eeModule::E2eeModule(E2eeDeps deps) : deps_(std::move(deps)) {}

// These objects go before the members are destroyed in reverse order. scope_ is declared last and
// so is the first member to go, which ends the life the callbacks check while the other members
// still exist.
E2eeModule::~E2eeModule() {
  prompt_.reset();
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

// Built anew on each call from the two providers; nothing is cached here.
RecoveryNasDeviceId E2eeModule::e2eeRecoveryNasDeviceId() const {
  return recoveryNasDeviceId(deps_.identity, deps_.nasTokenStore);
}

std::shared_ptr<E2eeRecoveryService> E2eeModule::e2eeRecoveryService() {
  if (!recovery_) {
    TimerSource* timers = deps_.timers;
    E2eeRecoveryService::Clock clock;
    // Without timers the clock stays an empty function. The lambda holds the raw pointer, so the
    // timer source must outlive the recovery service.
    if (timers) clock = [timers] { return timers->now(); };
    // The cloud client is asked for once, when the service is first built, unlike in
    // phoneRecoveryDeps, where each use asks again.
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
  // Handed over as a callback, so creating the session does not yet build the recovery service or
  // ask for a cloud client.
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
  // The arguments may be evaluated in either order: e2eeFlows() calls session() too, and both end
  // at the same session_.
  if (!filesEncryption_) filesEncryption_ = std::make_shared<E2eeFilesEncryption>(session(), e2eeFlows());
  return filesEncryption_;
}

E2eeUnlockPrompt& E2eeModule::unlockPrompt() {
  if (!prompt_) {
    TaskScope::Life life = scope_.life();
    // The prompt gets a way to find the session, not a share in it; the raw pointer is borrowed
    // from session_.
    prompt_ = std::make_unique<E2eeUnlockPrompt>(
        [this, life]() -> E2eeSessionController* { return life ? session().get() : nullptr; });
  }
  return *prompt_;
}

E2eeSetupRequests& E2eeModule::setupRequests() {
  if (!setupRequests_) setupRequests_ = std::make_unique<E2eeSetupRequests>(deps_.pushSetupPage);
  return *setupRequests_;
}

// Each call returns a fresh set of callbacks, and nothing is built until a dialog calls one.
E2eeUnlockDeps E2eeModule::unlockDeps() {
  TaskScope::Life life = scope_.life();
  E2eeUnlockDeps deps;
  deps.session = [this, life]() -> E2eeSessionController* { return life ? session().get() : nullptr; };
  deps.repository = [this, life]() -> std::shared_ptr<E2eeRepository> { return life ? e2eeRepository() : nullptr; };
  return deps;
}

E2eePhoneRecoveryDeps E2eeModule::phoneRecoveryDeps() {
  TaskScope::Life life = scope_.life();
  E2eePhoneRecoveryDeps deps;
  deps.session = [this, life]() -> E2eeSessionController* { return life ? session().get() : nullptr; };
  deps.repository = [this, life]() -> std::shared_ptr<E2eeRepository> { return life ? e2eeRepository() : nullptr; };
  // Null has two causes here and in the next two callbacks: the module is gone, or no provider was
  // given. The life is tested first, since deps_ belongs to the module.
  deps.cloud = [this, life]() -> std::shared_ptr<CloudApiClient> {
    return life && deps_.cloudApiClient ? deps_.cloudApiClient() : nullptr;
  };
  deps.identity = [this, life]() -> std::shared_ptr<FirebaseAuthService> {
    return life && deps_.identity ? deps_.identity() : nullptr;
  };
  deps.phoneOtp = [this, life]() -> PhoneOtpClient* { return life && deps_.phoneOtp ? deps_.phoneOtp() : nullptr; };
  deps.nasDeviceId = e2eeRecoveryNasDeviceId();
  return deps;
}

}  // namespace lk
