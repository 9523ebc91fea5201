/*
 * Checks the virtual clock with coroutines, plain callbacks and a periodic timer. A helper
 * coroutine sleeps twice and counts its steps, so a test can read how far it got as the clock
 * moves. The virtual seconds are not waited for in real time.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace lk::test {
namespace {

QCoro::Task<int> sleepTwiceAndCount(TimerSource& timers, int* steps) {
  co_await timers.sleep(1000);
  ++*steps;
  co_await timers.sleep(4000);
  ++*steps;
  co_return *steps;
}

TEST(VirtualTimerSource, DrivesACoroutineWithoutRealWaiting) {
  VirtualTimerSource timers;
  int steps = 0;
  Started<int> run(sleepTwiceAndCount(timers, &steps));
  drainEvents();
  EXPECT_EQ(steps, 0);
  timers.advance(999);
  EXPECT_EQ(steps, 0);
  timers.advance(1);
  EXPECT_EQ(steps, 1);
  // 999 + 1 + 3999 = 4999, one millisecond short of the second sleep's end at 5000.
  timers.advance(3999);
  EXPECT_FALSE(run.done());
  timers.advance(1);
  ASSERT_TRUE(run.done());
  EXPECT_EQ(run.result(), 2);
  EXPECT_EQ(timers.monotonicMs(), 5000);
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST(VirtualTimerSource, RunTaskVirtualJumpsOnlyWhenIdle) {
  VirtualTimerSource timers;
  int steps = 0;
  EXPECT_EQ(runTaskVirtual(sleepTwiceAndCount(timers, &steps), timers), 2);
  EXPECT_EQ(timers.monotonicMs(), 5000);
}

TEST(VirtualTimerSource, SameInstantFiresInSchedulingOrderAndCancelWorks) {
  VirtualTimerSource timers;
  std::vector<int> order;
  timers.schedule(10, [&] { order.push_back(1); });
  const auto id = timers.schedule(10, [&] { order.push_back(2); });
  timers.schedule(10, [&] { order.push_back(3); });
  timers.schedule(5, [&] { order.push_back(0); });
  timers.cancel(id);
  timers.advance(10);
  // The timer due at 5 was scheduled last yet runs first; of the three due at 10, the cancelled
  // second is missing.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
}

// A dropped QCoro task is detached, not cancelled: it runs on. This is why every
// co_await inside a QObject is followed by an alive check.
TEST(VirtualTimerSource, DroppedTaskRunsOnToItsEnd) {
  VirtualTimerSource timers;
  int steps = 0;
  {
    Started<int> run(sleepTwiceAndCount(timers, &steps));
    drainEvents();
    EXPECT_EQ(timers.pendingCount(), 1);
  }
  // The second sleep is only scheduled when the first ends, at 1000, and still fires at 5000
  // within this one call.
  timers.advance(10000);
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST(VirtualTimerSource, PeriodicTimerTicksAndStops) {
  VirtualTimerSource timers;
  int ticks = 0;
  Timer timer(timers);
  timer.startPeriodic(5000, [&] {
    // Stopped from inside its own callback at 15000, though 60000 would leave room for twelve
    // ticks.
    if (++ticks == 3) timer.stop();
  });
  timers.advance(60000);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.isActive());
  EXPECT_EQ(timers.pendingCount(), 0);
}

}  // namespace
}  // namespace lk::test
