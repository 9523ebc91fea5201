#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "features/e2ee/e2ee_recovery_service.h"
#include "features/e2ee/e2ee_repository.h"

namespace lk {

class CloudApiClient;
class FirebaseAuthService;
class HttpClient;
class NasTokenStore;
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

private:
  E2eeDeps deps_;
  std::shared_ptr<E2eeRepository> repository_;
  std::shared_ptr<E2eeRecoveryService> recovery_;
};

}  // namespace lk
