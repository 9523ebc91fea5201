#include <gtest/gtest.h>

#include <cmath>

#include "features/files/uploads/transfer_rate.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr qint64 kMB = 1024 * 1024;

class TransferRateTest : public ::testing::Test {
public:
  // The line of the rate as a job row asks for it: measured, then smoothed.
  QString lineOf(TransferRate& rate, qint64 total, qint64 done) {
    const std::optional<double> speed = rate.bytesPerSecond();
    const std::optional<double> smoothed = rate.smoothedBytesPerSecond();
    return transferLine(speed, rate.hold(), smoothed, total, done).value_or(QStringLiteral("<none>"));
  }

  test::VirtualTimerSource timers_;
};

TEST_F(TransferRateTest, WarmUpEndsAtThreeSecondsOnTheMillisecondClock) {
  timers_.advance(500);  // the stopwatch starts with the rate, not with the source
  TransferRate rate(timers_);
  rate.add(1 * kMB);
  timers_.advance(2000);
  EXPECT_EQ(lineOf(rate, 10 * kMB, 1 * kMB), QStringLiteral("1.0 MB of 10.0 MB · calculating…"));
  timers_.advance(999);
  rate.add(3 * kMB);
  EXPECT_FALSE(rate.bytesPerSecond());
  timers_.advance(1);
  rate.add(4 * kMB);
  ASSERT_TRUE(rate.bytesPerSecond());
  EXPECT_DOUBLE_EQ(*rate.bytesPerSecond(), 1.0 * kMB);
  EXPECT_EQ(lineOf(rate, 10 * kMB, 4 * kMB), QStringLiteral("4.0 MB of 10.0 MB · 1.0 MB/s · about 6 sec left"));
}

TEST_F(TransferRateTest, NoBytesForTheWholeWindowIsStalled) {
  TransferRate rate(timers_);
  rate.add(1 * kMB);
  timers_.advance(1000);
  rate.add(2 * kMB);
  timers_.advance(7999);
  // The last sample is not yet 8 s old: the first one still measures.
  EXPECT_NEAR(*rate.bytesPerSecond(), 1.0 * kMB / 8.999, 1e-6);
  timers_.advance(1);
  EXPECT_EQ(lineOf(rate, 10 * kMB, 2 * kMB), QStringLiteral("2.0 MB of 10.0 MB · stalled"));
}

TEST_F(TransferRateTest, SamplesNeverGoDownAndAreTrimmedOnlyWhenAsked) {
  TransferRate rate(timers_);
  for (int i = 0; i < 100; ++i) {
    rate.add(i == 50 ? 0 : i * 1000);  // a report below the highest repeats the highest
    timers_.advance(500);
  }
  EXPECT_EQ(rate.sampleCount(), 100);
  // At 50 s: the kept samples start with the last one taken 8 s or more ago (42 s).
  const std::optional<double> speed = rate.bytesPerSecond();
  EXPECT_EQ(rate.sampleCount(), 16);
  ASSERT_TRUE(speed);
  EXPECT_DOUBLE_EQ(*speed, (99000.0 - 84000.0) / 8.0);
}

TEST_F(TransferRateTest, SmoothingFollowsTheMeasuredSpeedWithA45SecondConstant) {
  TransferRate rate(timers_);
  EXPECT_FALSE(rate.smoothedBytesPerSecond());
  rate.add(0);
  timers_.advance(3000);
  rate.add(3000);
  EXPECT_DOUBLE_EQ(*rate.smoothedBytesPerSecond(), 1000.0);  // the first measure as it is
  timers_.advance(37000);
  rate.add(3000);
  timers_.advance(8000);
  rate.add(3000 + 8 * 4000);
  // Measured 4000 B/s over the window; 45 s after the last update.
  EXPECT_NEAR(*rate.smoothedBytesPerSecond(), 1000.0 + 3000.0 * (1.0 - std::exp(-1.0)), 1e-6);
  // No measure: the last smoothed speed stays.
  TransferRate fresh(timers_);
  fresh.add(10);
  EXPECT_FALSE(fresh.smoothedBytesPerSecond());
}

TEST_F(TransferRateTest, TimeLeftIsHeldAndCountedDownWithinTheTolerance) {
  TimeLeftHold hold(timers_);
  EXPECT_EQ(hold.show(seconds(100)), seconds(100));
  timers_.advance(10000);
  EXPECT_EQ(hold.show(seconds(95)), seconds(90));  // within 0.2 × 90 s of the held 90 s
  EXPECT_EQ(hold.show(seconds(60)), seconds(60));  // too far: shown as it is
  timers_.advance(1500);
  EXPECT_EQ(hold.show(seconds(50)), milliseconds(58500));
  // A held value that ran out is replaced by any estimate.
  timers_.advance(60000);
  EXPECT_EQ(hold.show(seconds(1)), seconds(1));
}

TEST_F(TransferRateTest, TransferLineTexts) {
  const struct {
    const char* name;
    std::optional<double> speed;
    std::optional<double> smoothed;
    qint64 total;
    qint64 done;
    const char* line;  // nullptr: none
  } cases[] = {
      {"nothing to send", 1000.0, 1000.0, 0, 0, nullptr},
      {"all sent, whatever the speed", 0.0, std::nullopt, 10 * kMB, 10 * kMB, "10.0 MB of 10.0 MB · finishing…"},
      {"more than the total", std::nullopt, std::nullopt, 100, 150, "150 B of 100 B · finishing…"},
      {"no speed yet", std::nullopt, 5.0, 10 * kMB, 0, "0 B of 10.0 MB · calculating…"},
      {"below one byte a second", 0.5, 100.0, 10 * kMB, 1 * kMB, "1.0 MB of 10.0 MB · stalled"},
      {"the estimate from the smoothed speed", 1.0 * kMB, 2.0 * kMB, 10 * kMB, 4 * kMB,
       "4.0 MB of 10.0 MB · 1.0 MB/s · about 3 sec left"},
      {"a smoothed speed below one falls back to the measured one", 1.0 * kMB, 0.5, 10 * kMB, 4 * kMB,
       "4.0 MB of 10.0 MB · 1.0 MB/s · about 6 sec left"},
      {"seconds rounded up", 1e6, std::nullopt, 2000001, 1000000, "976.6 KB of 1.9 MB · 976.6 KB/s · about 2 sec left"},
      {"minutes", 1000.0, 1000.0, 1000000, 0, "0 B of 976.6 KB · 1000 B/s · about 17 min left"},
      {"a crawl over a huge file", 1.0, 1.0, qint64(1) << 62, 0,
       "0 B of 4194304.0 TB · 1 B/s · about 277777777 h 47 min left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimeLeftHold hold(timers_);
    const std::optional<QString> line = transferLine(c.speed, hold, c.smoothed, c.total, c.done);
    if (!c.line) {
      EXPECT_FALSE(line);
      continue;
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(line->toStdString(), c.line);
  }
}

}  // namespace
}  // namespace lk
