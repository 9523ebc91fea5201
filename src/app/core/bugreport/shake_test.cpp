// The shake-to-report switch (its store and the flag that follows it) and the shake
// detector on a virtual clock with a sample source the test drives.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "core/bugreport/shake_detector.h"
#include "core/bugreport/shake_to_report.h"
#include "core/storage/memory_secure_storage.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// The last row has "false" in storage but fails the read, so its expected true can only come from
// the fallback after the catch in read(). The "FALSE" and "0" rows hold because read() compares
// with the exact lower-case text and interprets nothing else.
TEST(SecureShakeToReportStoreTest, OnlyExactlyFalseReadsOff) {
  const struct {
    std::optional<QString> stored;
    bool failRead;
    bool expected;
  } cases[] = {
      {QStringLiteral("false"), false, false}, {QStringLiteral("true"), false, true},
      {QStringLiteral("FALSE"), false, true},  {QStringLiteral("0"), false, true},
      {QStringLiteral(""), false, true},       {std::nullopt, false, true},
      {QStringLiteral("false"), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or(QStringLiteral("<missing>")).toStdString() + (c.failRead ? " failing" : ""));
    auto storage = std::make_shared<MemorySecureStorage>();
    if (c.stored) storage->values()[QStringLiteral("shake_to_report_enabled")] = *c.stored;
    if (c.failRead) storage->failWith(secure_storage_status::kLocked, MemorySecureStorage::kRead);
    SecureShakeToReportStore store(storage);
    EXPECT_EQ(test::runTask(store.read()), c.expected);
  }
}

TEST(SecureShakeToReportStoreTest, WritesTheTextAndSwallowsFailures) {
  auto storage = std::make_shared<MemorySecureStorage>();
  SecureShakeToReportStore store(storage);
  test::runTask(store.write(false));
  EXPECT_EQ(storage->values().value(QStringLiteral("shake_to_report_enabled")), QStringLiteral("false"));
  test::runTask(store.write(true));
  EXPECT_EQ(storage->values().value(QStringLiteral("shake_to_report_enabled")), QStringLiteral("true"));
  // From here writes fail, so the "true" stored above has to survive the attempt to store "false".
  storage->failWith(secure_storage_status::kFailed, MemorySecureStorage::kWrite);
  EXPECT_NO_THROW(test::runTask(store.write(false)));
  EXPECT_EQ(storage->values().value(QStringLiteral("shake_to_report_enabled")), QStringLiteral("true"));
  // write() catches everything and lets only what rethrowIfProgrammingError picks out go on, so
  // this other kind of failure has to end silently too.
  storage->failWithOther(MemorySecureStorage::kWrite);
  EXPECT_NO_THROW(test::runTask(store.write(false)));
}

TEST(ShakeEnabledFromTest, FollowsTheSwitchAndStoresEachChange) {
  auto storage = std::make_shared<MemorySecureStorage>();
  ShakeSwitch provider(false);
  std::shared_ptr<ShakeSwitch> enabled =
      shakeEnabledFrom(provider, std::make_shared<SecureShakeToReportStore>(storage));
  EXPECT_FALSE(enabled->value());
  EXPECT_EQ(storage->calls(MemorySecureStorage::kWrite), 0);  // the start value is not written back
  provider.setValue(true);
  EXPECT_TRUE(enabled->value());
  // The flag follows its provider inside setValue, so it can be checked at once. The store's write
  // runs detached, so the event loop is drained before storage is looked at.
  test::drainEvents();
  EXPECT_EQ(storage->values().value(QStringLiteral("shake_to_report_enabled")), QStringLiteral("true"));
  provider.setValue(false);
  test::drainEvents();
  EXPECT_FALSE(enabled->value());
  EXPECT_EQ(storage->values().value(QStringLiteral("shake_to_report_enabled")), QStringLiteral("false"));
}

// A sample stream the test feeds; it counts subscriptions and breaks on demand.
struct TestSamples {
  // Shared by TestSamples and the Subscription it hands out, so a test can still read `active`
  // after the detector has destroyed the subscription.
  struct Live {
    std::function<void(AccelerometerSample)> onSample;
    std::function<void()> onError;
    bool active = false;
  };
  struct Subscription final : AccelerometerSubscription {
    explicit Subscription(std::shared_ptr<Live> live) : live(std::move(live)) {}
    // The one place where `active` turns false: it tells that the detector really destroyed the
    // subscription.
    ~Subscription() override { live->active = false; }
    std::shared_ptr<Live> live;
  };
  std::shared_ptr<Live> live = std::make_shared<Live>();
  int subscriptions = 0;
  // Reports the error before the subscription is handed back.
  bool breakOnSubscribe = false;

  AccelerometerSource source() {
    // The lambda holds a plain `this`, so the TestSamples must outlive every detector that uses
    // the source. In the fixture it does, as the detectors are locals of the test bodies.
    return [this](std::function<void(AccelerometerSample)> onSample, std::function<void()> onError) {
      ++subscriptions;
      live->onSample = std::move(onSample);
      live->onError = std::move(onError);
      live->active = true;
      auto made = std::make_unique<Subscription>(live);
      // The detector has no subscription to end at this moment, since `made` is only returned on
      // the next line. It has to remember the error and end the subscription afterwards.
      if (breakOnSubscribe) live->onError();
      return std::unique_ptr<AccelerometerSubscription>(std::move(made));
    };
  }
  // With all of it on one axis the detector computes exactly this magnitude: 20 gives sqrt(0 + 0 +
  // 400) = 20. Nothing is delivered once the subscription is gone.
  void send(double magnitude) {
    if (live->active) live->onSample(AccelerometerSample{0, 0, magnitude});
  }
  // The detector destroys the Subscription from inside this call. The running callback survives
  // because it is stored in `live`, which this struct holds as well.
  void fail() {
    if (live->active) live->onError();
  }
};

// Threshold, window and cool-down stay at the detector's defaults of 15, 500 ms and 3000 ms; the
// numbers in the tests are chosen around them.
class ShakeDetectorTest : public ::testing::Test {
protected:
  ShakeDetector::Deps deps(bool supported = true) {
    ShakeDetector::Deps d;
    d.onShake = [this] { ++shakes; };
    // The same object the tests toggle, so setValue reaches the detector before it returns.
    d.enabled = enabled;
    d.source = samples.source();
    // Time moves only through timers.advance(), which makes the millisecond limits exact.
    d.clock = [this] { return timers.now(); };
    d.supported = supported;
    return d;
  }
  // A jolt: one sample above and one below.
  void jolt() {
    // 20 is over the threshold of 15 and makes the rising edge; the 1 after it re-arms the
    // detector, without which the next 20 would be no edge.
    samples.send(20);
    samples.send(1);
  }

  test::VirtualTimerSource timers;
  TestSamples samples;
  std::shared_ptr<ShakeSwitch> enabled = std::make_shared<ShakeSwitch>(true);
  int shakes = 0;
};

TEST_F(ShakeDetectorTest, JoltsOnTheVirtualClock) {
  // Each step: wait this long, then one jolt; the shakes counted after it.
  const struct {
    const char* name;
    // Waits count from the step before, and the expected number is the total since the case began.
    std::vector<std::pair<qint64, int>> steps;
  } cases[] = {
      {"two jolts 400 ms apart open once", {{0, 0}, {400, 1}}},
      {"exactly 500 ms apart is a shake", {{0, 0}, {500, 1}}},
      {"501 ms apart makes a new first jolt", {{0, 0}, {501, 0}, {300, 1}}},
      {"a third jolt 1 s later is in the cool-down", {{0, 0}, {400, 1}, {1000, 1}, {200, 1}}},
      {"3.5 s after the shake a new pair starts", {{0, 0}, {400, 1}, {3500, 1}, {400, 2}}},
      {"a jolt at the end of the cool-down counts", {{0, 0}, {400, 1}, {3000, 1}, {100, 2}}},
  };
  // In the 501 ms case the second jolt comes too late and becomes the first of a new pair, which
  // the jolt at 801 ms completes. In the last case the shake at 400 ms ignores jolts before 3400
  // ms; the one at exactly 3400 ms is a first jolt again, and 3500 ms gives the second shake.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shakes = 0;
    // A new detector per case, so no pending jolt or cool-down carries over, although the virtual
    // clock runs on.
    ShakeDetector detector(deps());
    detector.start();
    ASSERT_TRUE(detector.subscribed());
    for (const auto& [waitMs, expected] : c.steps) {
      timers.advance(waitMs);
      jolt();
      EXPECT_EQ(shakes, expected);
    }
  }
}

TEST_F(ShakeDetectorTest, ALongJoltCountsOnceAndNaNIsNotAbove) {
  ShakeDetector detector(deps());
  detector.start();
  // 250 ms of samples above the threshold hold one rising edge, the one at 0 ms.
  for (int i = 0; i < 50; ++i) {
    samples.send(16);
    timers.advance(5);
  }
  samples.send(std::numeric_limits<double>::quiet_NaN());  // drops below
  timers.advance(100);
  // This edge comes at 350 ms, within the 500 ms window of the first.
  samples.send(15);  // exactly the threshold is above: the second jolt
  EXPECT_EQ(shakes, 1);

  // Goes past the cool-down, which ends at 3350 ms. If NaN counted as above, the two below would
  // be edges at the same instant and make a second shake.
  timers.advance(5000);
  samples.send(1);
  samples.send(std::numeric_limits<double>::quiet_NaN());
  samples.send(1);
  samples.send(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(shakes, 1);
}

TEST_F(ShakeDetectorTest, SwitchingOffForgetsAPendingJoltButNotTheCooldown) {
  ShakeDetector detector(deps());
  detector.start();
  jolt();
  // Ending the subscription clears the pending jolt and the edge state but leaves the end of the
  // cool-down as it was.
  enabled->setValue(false);
  EXPECT_FALSE(detector.subscribed());
  enabled->setValue(true);
  ASSERT_TRUE(detector.subscribed());
  timers.advance(100);
  // Only 100 ms after the first jolt, so it would complete a pair had that one been kept. It
  // starts a new pair instead, completed at 200 ms.
  jolt();
  EXPECT_EQ(shakes, 0) << "the jolt before the switch was forgotten";
  timers.advance(100);
  jolt();
  EXPECT_EQ(shakes, 1);

  // A stream that stays above while switched off does not leave a stale edge behind.
  samples.send(30);
  enabled->setValue(false);
  enabled->setValue(true);
  timers.advance(100);
  jolt();  // inside the cool-down, which the switch kept
  timers.advance(100);
  jolt();
  EXPECT_EQ(shakes, 1);
  // The cool-down runs from 200 to 3200 ms; the clock now stands at 3400, so this jolt and the
  // next make a new pair.
  timers.advance(3000);
  jolt();
  timers.advance(100);
  jolt();
  EXPECT_EQ(shakes, 2);
}

TEST_F(ShakeDetectorTest, ABrokenStreamStopsUntilTheSwitchChanges) {
  ShakeDetector detector(deps());
  detector.start();
  EXPECT_EQ(samples.subscriptions, 1);
  samples.send(20);
  samples.fail();
  EXPECT_FALSE(detector.subscribed());
  EXPECT_EQ(samples.subscriptions, 1) << "no retry by itself";
  // Off and on again, because setValue ignores a value that is already set and the detector
  // subscribes only on a change.
  enabled->setValue(false);
  enabled->setValue(true);
  EXPECT_TRUE(detector.subscribed());
  EXPECT_EQ(samples.subscriptions, 2);
  // The edge went with the old stream: the first sample above is a jolt again.
  samples.send(20);
  samples.send(1);
  timers.advance(100);
  // The second jolt of the pair: the first is the 20 sent after the new subscription, as the break
  // also dropped the jolt before it.
  jolt();
  EXPECT_EQ(shakes, 1);
}

TEST_F(ShakeDetectorTest, AStreamBrokenWhileSubscribingIsNotKept) {
  samples.breakOnSubscribe = true;
  ShakeDetector detector(deps());
  detector.start();
  EXPECT_EQ(samples.subscriptions, 1);
  EXPECT_FALSE(detector.subscribed());
  // Shows that the object was destroyed, not merely left out of subscribed().
  EXPECT_FALSE(samples.live->active) << "the broken stream's subscription was ended";
  samples.breakOnSubscribe = false;
  enabled->setValue(false);
  enabled->setValue(true);
  EXPECT_TRUE(detector.subscribed());
  EXPECT_EQ(samples.subscriptions, 2);
}

TEST_F(ShakeDetectorTest, StartAndStopFollowTheBuild) {
  {
    ShakeDetector idle(deps(/*supported=*/false));
    idle.start();
    EXPECT_FALSE(idle.started());
    EXPECT_FALSE(idle.subscribed());
    // An unsupported detector returns from start() before it connects to the switch, so these
    // changes reach nobody.
    enabled->setValue(false);
    enabled->setValue(true);
    EXPECT_EQ(samples.subscriptions, 0);
    idle.stop();
  }
  enabled->setValue(false);
  ShakeDetector detector(deps());
  detector.start();
  // Being started and being subscribed are separate: with the switch off the detector only waits
  // for it to change.
  EXPECT_TRUE(detector.started());
  EXPECT_FALSE(detector.subscribed()) << "switched off";
  enabled->setValue(true);
  EXPECT_TRUE(detector.subscribed());
  detector.stop();
  EXPECT_FALSE(detector.started());
  EXPECT_FALSE(detector.subscribed());
  enabled->setValue(false);
  enabled->setValue(true);
  EXPECT_FALSE(detector.subscribed()) << "stopped: the switch is no longer followed";
}

TEST(PhoneAccelerometerTest, NeverYields) {
  int samples = 0;
  int errors = 0;
  // The source hands back a real, silent subscription, not a null one, so a detector using it
  // would count as subscribed.
  auto subscription = phoneAccelerometer()([&](AccelerometerSample) { ++samples; }, [&] { ++errors; });
  test::drainEvents();
  EXPECT_TRUE(subscription);
  EXPECT_EQ(samples + errors, 0);
}

}  // namespace
}  // namespace lk
