/*
 * Checks when a Pending runs its waiters and callbacks: from the event loop after settling, or
 * inside resumeNow(). Each test records events in a log or a counter and drains the loop by hand,
 * so the order and the moment of each step can be compared.
 */
#include "core/utils/pending.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/test_support.h"

namespace lk {
namespace {

// Logs tag * 100 + value on success and -tag on failure, so one number tells who resumed and with
// what: tag 2 with value 5 gives 205. The task runs at once up to its first suspension, so a
// waiter is registered when the call returns.
QCoro::Task<void> waitAndLog(std::shared_ptr<Pending<int>> pending, std::vector<int>* log, int tag) {
  try {
    const int v = co_await *pending;
    log->push_back(tag * 100 + v);
  } catch (const std::runtime_error&) {
    log->push_back(-tag);
  }
}

TEST(Pending, WaitersResumeFromTheEventLoopInOrderNeverInsideSet) {
  auto pending = Pending<int>::create();
  std::vector<int> log;
  auto a = waitAndLog(pending, &log, 1);
  auto b = waitAndLog(pending, &log, 2);
  pending->set(5);
  log.push_back(0);  // the settling code finishes its step first
  pending->set(6);   // settled once
  test::drainEvents();
  EXPECT_EQ(log, (std::vector<int>{0, 105, 205}));
}

TEST(Pending, FailureReachesEveryWaiterAndLateWaitersSeeTheResultAtOnce) {
  auto failed = Pending<int>::create();
  std::vector<int> log;
  auto a = waitAndLog(failed, &log, 1);
  failed->fail(std::make_exception_ptr(std::runtime_error("no")));
  test::drainEvents();
  auto late = waitAndLog(failed, &log, 2);  // already settled: no suspension
  // The second entry is there without another drain, because await_ready() is already true and the
  // coroutine runs straight through.
  EXPECT_EQ(log, (std::vector<int>{-1, -2}));

  auto done = Pending<int>::create();
  done->set(3);
  auto c = waitAndLog(done, &log, 3);
  EXPECT_EQ(log.back(), 303);
}

TEST(Pending, OnDoneRunsFromTheEventLoopAlsoWhenAlreadySettled) {
  auto pending = Pending<>::create();
  int calls = 0;
  pending->onDone([&] { ++calls; });
  pending->set();
  EXPECT_EQ(calls, 0);
  test::drainEvents();
  EXPECT_EQ(calls, 1);
  // Unlike a late co_await, a late callback still waits for the loop.
  pending->onDone([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  test::drainEvents();
  EXPECT_EQ(calls, 2);
}

TEST(Pending, ResumeNowRunsTheWaitersOfASettledResultInsideTheCallOnce) {
  auto pending = Pending<int>::create();
  std::vector<int> log;
  auto a = waitAndLog(pending, &log, 1);
  pending->onDone([&] { log.push_back(0); });
  pending->resumeNow();  // not settled: nothing
  EXPECT_TRUE(log.empty());
  pending->set(4);
  pending->resumeNow();
  // Callbacks run before waiters, so 0 comes first although the coroutine registered earlier.
  EXPECT_EQ(log, (std::vector<int>{0, 104}));
  test::drainEvents();  // the step posted by set() finds nobody left
  EXPECT_EQ(log, (std::vector<int>{0, 104}));
}

}  // namespace
}  // namespace lk
