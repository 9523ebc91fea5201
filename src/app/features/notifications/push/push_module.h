#pragma once

#include <functional>
#include <memory>

#include "features/notifications/push/fcm_messaging.h"
#include "features/notifications/push/fcm_service.h"

namespace lk {

// What the push feature takes. The platform flags and the messaging service default
// to this build's (a desktop, the SDK stub); tests put a phone's in.
struct PushDeps {
  TimerSource* timers = nullptr;  // required; outlives the module
  std::function<std::shared_ptr<HttpClient>()> mainClient;
  std::function<LocalNotifier*()> notifier;
  std::function<void(AppNotification)> append;
  FcmPlatform platform;
  FcmMessaging* messaging = nullptr;  // none: the module's own FirebaseFcmMessaging
};

// Builds the push service on first use (listening from the start) and owns it.
class PushModule {
public:
  explicit PushModule(PushDeps deps);
  ~PushModule();
  PushModule(const PushModule&) = delete;
  PushModule& operator=(const PushModule&) = delete;

  // fcmServiceProvider.
  FcmService& fcmService();
  FcmService* fcmServiceIfMade() { return service_.get(); }

private:
  PushDeps deps_;
  std::unique_ptr<FirebaseFcmMessaging> sdk_;
  std::unique_ptr<FcmService> service_;  // goes before the messaging it follows
};

}  // namespace lk
