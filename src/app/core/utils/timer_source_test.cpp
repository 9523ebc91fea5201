/*
 * Checks QtTimerSource and Timer against real time on a running Qt event loop: a sleep, a cancel
 * and a restart from inside a callback. The limits of 2000 ms only bound a failing run.
 */
#include "core/utils/timer_source.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lk {
namespace {

QCoro::Task<qint64> sleepFor(TimerSource& timers, qint64 ms) {
  const qint64 start = timers.monotonicMs();
  co_await timers.sleep(ms);
  co_return timers.monotonicMs() - start;
}

TEST(QtTimerSource, SleepsOnTheRealEventLoop) {
  QtTimerSource timers;
  const qint64 waited = test::runTask(sleepFor(timers, 20));
  EXPECT_GE(waited, 19);
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST(QtTimerSource, CancelledTimerNeverFires) {
  QtTimerSource timers;
  bool fired = false;
  const auto id = timers.schedule(5, [&] { fired = true; });
  EXPECT_EQ(timers.pendingCount(), 1);
  timers.cancel(id);
  EXPECT_EQ(timers.pendingCount(), 0);
  // This timer is due after the cancelled one (30 ms against 5), so once it has fired, a cancel
  // without effect would have shown.
  bool later = false;
  timers.schedule(30, [&] { later = true; });
  ASSERT_TRUE(test::waitUntil([&] { return later; }, 2000));
  EXPECT_FALSE(fired);
}

TEST(QtTimerSource, SingleShotTimerCanRestartItselfFromItsCallback) {
  QtTimerSource timers;
  Timer timer(timers);
  int ticks = 0;
  std::function<void()> tick = [&] {
    // Runs 1 and 2 start the timer again from its own callback; run 3 does not, which leaves it
    // inactive.
    if (++ticks < 3) timer.startSingleShot(1, tick);
  };
  timer.startSingleShot(1, tick);
  ASSERT_TRUE(test::waitUntil([&] { return ticks == 3; }, 2000));
  EXPECT_FALSE(timer.isActive());
}

}  // namespace
}  // namespace lk
