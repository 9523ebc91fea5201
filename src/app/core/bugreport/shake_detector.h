#pragma once

#include <QDateTime>
#include <QMetaObject>

#include <functional>
#include <memory>
#include <optional>

#include "core/bugreport/shake_to_report.h"

namespace lk {

struct AccelerometerSample {
  double x = 0;
  double y = 0;
  double z = 0;
};

// A live subscription to accelerometer samples; destroying it stops them.
class AccelerometerSubscription {
public:
  virtual ~AccelerometerSubscription() = default;
};

// Subscribes: each sample to onSample, a broken stream to onError (once, then nothing).
using AccelerometerSource = std::function<std::unique_ptr<AccelerometerSubscription>(
    std::function<void(AccelerometerSample)> onSample, std::function<void()> onError)>;

// This computer's accelerometer: there is none and the host answers no such channel,
// so the stream never yields.
AccelerometerSource phoneAccelerometer();

// Turns two strong jolts into an open request. A jolt is a rising edge of the sample
// magnitude to the threshold or above; a second jolt at most `windowMs` after the first
// fires once, then jolts are ignored for `cooldownMs`. Listens only while started and
// enabled; a broken stream stops listening until the enabled value changes again. On a
// build without the gesture `start` leaves it idle.
class ShakeDetector {
public:
  struct Options {
    double threshold = 15;
    int windowMs = 500;
    int cooldownMs = 3000;
  };
  struct Deps {
    std::function<void()> onShake;
    Options options;
    // None: always on.
    std::shared_ptr<ShakeSwitch> enabled;
    AccelerometerSource source = phoneAccelerometer();
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
    bool supported = kShakeToReportSupported;
  };

  explicit ShakeDetector(Deps deps);
  ~ShakeDetector();
  ShakeDetector(const ShakeDetector&) = delete;
  ShakeDetector& operator=(const ShakeDetector&) = delete;

  void start();
  void stop();
  bool started() const { return started_; }
  bool subscribed() const { return subscription_ != nullptr; }
  const Options& options() const { return deps_.options; }

private:
  void syncSubscription();
  void onSample(const AccelerometerSample& sample);
  void onPeak(const QDateTime& at);
  void unsubscribe();

  Deps deps_;
  std::unique_ptr<AccelerometerSubscription> subscription_;
  QMetaObject::Connection enabledWatch_;
  bool started_ = false;
  bool above_ = false;
  std::optional<QDateTime> firstJoltAt_;
  std::optional<QDateTime> ignoreUntil_;
  // Cleared when this detector goes: a late callback of the source does nothing.
  std::shared_ptr<ShakeDetector*> self_;
};

}  // namespace lk
