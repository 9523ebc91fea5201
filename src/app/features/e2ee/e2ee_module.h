#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "core/utils/task_scope.h"
#include "features/e2ee/e2ee_recovery_service.h"
#include "features/e2ee/e2ee_repository.h"
#include "features/e2ee/e2ee_phone_recovery_panel.h"
#include "features/e2ee/e2ee_session.h"
#include "features/e2ee/e2ee_setup_requests.h"
#include "features/e2ee/e2ee_unlock_dialog.h"
#include "features/e2ee/e2ee_unlock_prompt.h"

namespace lk {

class CloudApiClient;
class E2eeFilesEncryption;
class E2eeFlows;
class FilesRepository;
class FirebaseAuthService;
class HttpClient;
class NasTokenStore;
class PhoneOtpClient;
class TimerSource;

// What the encryption feature takes: core services and other features' parts, never
// the graph. Providers are asked when used; a null answer means "none now".
struct E2eeDeps {
  TimerSource* timers = nullptr;
  // The active NAS's main client, asked at each call.
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  // The file browser's uploaders: the active NAS's, and one NAS's by its id.
  E2eeRepository::ActiveUploader activeUploader;
  E2eeRepository::UploaderFor uploaderFor;
  std::function<std::shared_ptr<CloudApiClient>()> cloudApiClient;
  std::function<std::shared_ptr<FirebaseAuthService>()> identity;
  std::function<std::shared_ptr<NasTokenStore>()> nasTokenStore;
  // The file browser's file API of the active NAS (the flows' parent folders, the
  // session's check of a recovered key); none: not connected.
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
  // e2eeKekDeriverProvider; none: Argon2id on a worker thread.
  E2eeKekDeriver kekDeriver;
  // Where sealed copies wait for their upload; none: the user's private folder.
  std::function<QString()> privateFolder;
  // The phone code service of phone recovery; none: sending a code fails.
  std::function<PhoneOtpClient*()> phoneOtp;
  // Pushes the set-up page with the extra of a request waiting for its result.
  E2eeSetupRequests::PushPage pushSetupPage;
};

// Builds the encryption feature's objects on first use and owns them.
class E2eeModule {
public:
  explicit E2eeModule(E2eeDeps deps);
  ~E2eeModule();

  // e2eeRepositoryProvider: over the main client, so a rebuilt client is picked up.
  std::shared_ptr<E2eeRepository> e2eeRepository();
  // e2eeRecoveryNasDeviceIdProvider.
  RecoveryNasDeviceId e2eeRecoveryNasDeviceId() const;
  // e2eeRecoveryServiceProvider.
  std::shared_ptr<E2eeRecoveryService> e2eeRecoveryService();
  // e2eeSessionProvider: locked at first; lives as long as the graph (and the file
  // browser that holds it).
  E2eeSessionController& e2eeSession();
  // The encrypted-folder flows and the file browser's view of them.
  std::shared_ptr<E2eeFlows> e2eeFlows();
  std::shared_ptr<E2eeFilesEncryption> filesEncryption();
  // The unlock dialog as C++ callers show it (ensureE2eeUnlocked), and what each
  // dialog and phone recovery panel takes.
  E2eeUnlockPrompt& unlockPrompt();
  E2eeUnlockDeps unlockDeps();
  E2eePhoneRecoveryDeps phoneRecoveryDeps();
  // The set-up page opened for a result (the file browser's pushE2eeSetup).
  E2eeSetupRequests& setupRequests();

private:
  std::shared_ptr<E2eeSessionController> session();

  E2eeDeps deps_;
  std::shared_ptr<E2eeRepository> repository_;
  std::shared_ptr<E2eeRecoveryService> recovery_;
  std::shared_ptr<E2eeSessionController> session_;
  std::shared_ptr<E2eeFlows> flows_;
  std::shared_ptr<E2eeFilesEncryption> filesEncryption_;
  std::unique_ptr<E2eeUnlockPrompt> prompt_;
  std::unique_ptr<E2eeSetupRequests> setupRequests_;
  // Last: callbacks handed out check it.
  TaskScope scope_;
};

}  // namespace lk
