#include "core/bugreport/shake_detector.h"

#include <cmath>

namespace lk {

namespace {

class SilentSubscription final : public AccelerometerSubscription {};

}  // namespace

AccelerometerSource phoneAccelerometer() {
  return [](std::function<void(AccelerometerSample)>, std::function<void()>) {
    return std::unique_ptr<AccelerometerSubscription>(std::make_unique<SilentSubscription>());
  };
}

ShakeDetector::ShakeDetector(Deps deps) : deps_(std::move(deps)), self_(std::make_shared<ShakeDetector*>(this)) {
  if (!deps_.enabled) deps_.enabled = std::make_shared<ShakeSwitch>(true);
}

ShakeDetector::~ShakeDetector() {
  *self_ = nullptr;
  QObject::disconnect(enabledWatch_);
  subscription_.reset();
}

void ShakeDetector::start() {
  // Nothing to listen to on this build: started stays false.
  if (!deps_.supported || started_) return;
  started_ = true;
  enabledWatch_ = QObject::connect(deps_.enabled.get(), &ShakeSwitch::changed, [self = self_](bool) {
    if (*self) (*self)->syncSubscription();
  });
  syncSubscription();
}

void ShakeDetector::stop() {
  if (!started_) return;
  started_ = false;
  QObject::disconnect(enabledWatch_);
  unsubscribe();
}

void ShakeDetector::syncSubscription() {
  const bool wanted = started_ && deps_.enabled->value();
  if (!wanted) {
    unsubscribe();
    return;
  }
  if (subscription_ || !deps_.source) return;
  std::weak_ptr<ShakeDetector*> self = self_;
  // A stream that breaks while it is being subscribed to (no native side) reports
  // before there is a subscription to end: end it once it is there.
  auto brokeAtOnce = std::make_shared<bool>(false);
  std::unique_ptr<AccelerometerSubscription> made = deps_.source(
      [self](AccelerometerSample sample) {
        if (auto alive = self.lock(); alive && *alive) (*alive)->onSample(sample);
      },
      [self, brokeAtOnce] {
        *brokeAtOnce = true;
        if (auto alive = self.lock(); alive && *alive) (*alive)->unsubscribe();
      });
  subscription_ = std::move(made);
  if (*brokeAtOnce) unsubscribe();
}

void ShakeDetector::onSample(const AccelerometerSample& sample) {
  const double magnitude = std::sqrt(sample.x * sample.x + sample.y * sample.y + sample.z * sample.z);
  // NaN compares false: never above.
  const bool nowAbove = magnitude >= deps_.options.threshold;
  const bool rising = nowAbove && !above_;
  above_ = nowAbove;
  if (rising) onPeak(deps_.clock());
}

void ShakeDetector::onPeak(const QDateTime& at) {
  if (ignoreUntil_ && at < *ignoreUntil_) return;
  if (!firstJoltAt_ || firstJoltAt_->msecsTo(at) > deps_.options.windowMs) {
    firstJoltAt_ = at;
    return;
  }
  firstJoltAt_.reset();
  ignoreUntil_ = at.addMSecs(deps_.options.cooldownMs);
  if (deps_.onShake) deps_.onShake();
}

void ShakeDetector::unsubscribe() {
  // Moved out first: the source may be calling from inside the subscription.
  std::unique_ptr<AccelerometerSubscription> ending = std::move(subscription_);
  above_ = false;
  firstJoltAt_.reset();
  ending.reset();
}

}  // namespace lk
