/*
 * Checks what coroutines do when the object owning their TaskScope goes while they wait. Tests
 * settle Pending values by hand or advance virtual time, and let resumed coroutines run before
 * asserting. Results are written outside the owner, so they can be read after it is destroyed.
 */
#include "core/utils/task_scope.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/utils/pending.h"
#include "support/test_support.h"

namespace lk {
namespace {

// An owner in the shape every QObject with coroutines has: state, a scope, and
// member coroutines that await through it.
struct Owner {
  // Shared, so a test can keep a Pending and settle it after the owner has gone.
  std::shared_ptr<Pending<int>> answer = Pending<int>::create();
  std::shared_ptr<Pending<>> second = Pending<>::create();
  int* seen;
  bool* innerReturned;
  TaskScope scope;

  Owner(int* seenOut, bool* innerOut) : seen(seenOut), innerReturned(innerOut) {}

  QCoro::Task<int> inner() {
    const int v = co_await scope(*answer);
    *innerReturned = true;
    co_return v;
  }
  QCoro::Task<void> outer() {
    const int v = co_await scope(inner());
    *seen = v;  // touches the owner's state: must not run once it is gone
    co_await scope(*second);
    *seen = -v;
  }
};

TEST(TaskScope, AwaitsResumingAfterTheOwnerEndTheWholeChainQuietly) {
  int seen = 0;
  bool innerReturned = false;
  auto owner = std::make_unique<Owner>(&seen, &innerReturned);
  auto answer = owner->answer;
  owner->scope.start(owner->outer());
  test::drainEvents();
  // Only outer was started; inner is awaited by it and adds nothing to the count.
  EXPECT_EQ(owner->scope.running(), 1);

  owner.reset();
  // Resumes the guarded await inside inner with the owner gone: OwnerGone replaces the 7 and
  // unwinds inner, then outer, before either writes.
  answer->set(7);
  test::drainEvents();
  EXPECT_FALSE(innerReturned);
  EXPECT_EQ(seen, 0);
}

TEST(TaskScope, AFailureArrivingAfterTheOwnerWentReachesNoCatchOfIt) {
  int seen = 0;
  bool innerReturned = false;
  auto owner = std::make_unique<Owner>(&seen, &innerReturned);
  struct Catcher {
    // Another object's work, not guarded by the owner's scope.
    static QCoro::Task<int> foreign(std::shared_ptr<Pending<int>> answer) {
      // The by-value shared_ptr lives in this coroutine's frame and keeps the Pending alive
      // without the owner.
      const int v = co_await *answer;
      co_return v;
    }
    static QCoro::Task<void> run(Owner* o, int* seen) {
      try {
        const int v = co_await o->scope(foreign(o->answer));
        *seen = v;
      } catch (const std::runtime_error&) {
        *seen = -1;  // would touch the gone owner
      }
    }
  };
  auto answer = owner->answer;
  owner->scope.start(Catcher::run(owner.get(), &seen));
  test::drainEvents();
  owner.reset();
  // The scope's guard swaps this runtime_error for OwnerGone, so the handler in run is not entered
  // and seen stays 0.
  answer->fail(std::make_exception_ptr(std::runtime_error("late failure")));
  test::drainEvents();
  EXPECT_EQ(seen, 0);
}

TEST(TaskScope, LiveOwnerGetsEveryResultAndTheCountDropsToZero) {
  int seen = 0;
  bool innerReturned = false;
  Owner owner(&seen, &innerReturned);
  owner.scope.start(owner.outer());
  owner.answer->set(7);
  test::drainEvents();
  EXPECT_TRUE(innerReturned);
  EXPECT_EQ(seen, 7);
  // outer has moved on to its second await, so it still counts as running.
  EXPECT_EQ(owner.scope.running(), 1);
  owner.second->set();
  test::drainEvents();
  EXPECT_EQ(seen, -7);
  EXPECT_EQ(owner.scope.running(), 0);
}

QCoro::Task<void> sleepThenThrow(TaskScope& scope, TimerSource& timers) {
  // The guarded task holds the shared state itself, so the scope may be destroyed during the
  // sleep.
  co_await scope(timers.sleep(10));
  throw std::logic_error("broken invariant");
}

TEST(TaskScope, EscapesAreReportedButTheOwnersEndIsNot) {
  std::vector<std::string> reported;
  auto report = [&reported](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      reported.push_back(x.what());
    } catch (...) {
      reported.push_back("?");
    }
  };
  test::VirtualTimerSource timers;
  {
    TaskScope scope(report);
    scope.start(sleepThenThrow(scope, timers));
    // Sleeping 20 ms carries virtual time past the 10 ms sleep, so the throw has happened before
    // the checks.
    test::runTaskVirtual([](TimerSource& t) -> QCoro::Task<void> { co_await t.sleep(20); }(timers), timers, 0);
    EXPECT_EQ(scope.running(), 0);
  }
  EXPECT_EQ(reported, std::vector<std::string>{"broken invariant"});

  {
    auto scope = std::make_unique<TaskScope>(report);
    scope->start(sleepThenThrow(*scope, timers));
    scope.reset();
    // The 10 ms sleep now ends without an owner, so the logic_error line is not reached.
    test::runTaskVirtual([](TimerSource& t) -> QCoro::Task<void> { co_await t.sleep(20); }(timers), timers, 0);
  }
  EXPECT_EQ(reported.size(), 1u);  // the second ended as its owner went: not an error
}

TEST(TaskScope, LifeTellsCallbacksWhetherTheOwnerIsThere) {
  // Without an owner a Life is false; assigned below, it shares the scope's state and can outlive
  // the scope.
  TaskScope::Life life;
  {
    TaskScope scope;
    life = scope.life();
    EXPECT_TRUE(life);
  }
  EXPECT_FALSE(life);
}

}  // namespace
}  // namespace lk
