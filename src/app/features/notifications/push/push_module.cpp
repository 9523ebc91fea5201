/*
 * Builds the push service on first use, starts it listening before handing it out, and returns
 * that same service from then on.
 */
#include "features/notifications/push/push_module.h"

namespace lk {

PushModule::PushModule(PushDeps deps) : deps_(std::move(deps)) {}

PushModule::~PushModule() {
  // Disposed and destroyed here, while deps_ and sdk_ are still alive.
  if (service_) service_->dispose();
  service_.reset();
}

FcmService& PushModule::fcmService() {
  if (service_) return *service_;
  FcmMessaging* messaging = deps_.messaging;
  // An injected messaging object is used but not owned; the SDK is made only without one.
  if (!messaging) {
    sdk_ = std::make_unique<FirebaseFcmMessaging>();
    messaging = sdk_.get();
  }
  FcmServiceDeps d;
  d.messaging = messaging;
  d.timers = deps_.timers;
  d.platform = deps_.platform;
  d.mainClient = deps_.mainClient;
  d.notifier = deps_.notifier;
  d.append = deps_.append;
  service_ = std::make_unique<FcmService>(std::move(d));
  service_->listen();
  return *service_;
}

}  // namespace lk
