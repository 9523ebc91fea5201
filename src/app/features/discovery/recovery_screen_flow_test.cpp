// The recovery screen's state on its own: scripted retry and probe answers, on
// virtual time.

#include <gtest/gtest.h>

#include <QList>
#include <QUrl>

#include <memory>
#include <optional>

#include "features/discovery/recovery_screen_flow.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

NasRecovery recovery(const char* kind, const char* message = "") {
  NasRecovery r;
  r.kind = QString::fromLatin1(kind);
  r.message = QString::fromLatin1(message);
  return r;
}

// What the scripted NAS answers and what the screen asked of it.
struct Script {
  // With two answers, probes 1 and 2 take them in turn and probe 3 gets the second again.
  QList<std::optional<NasRecovery>> probeAnswers;  // taken in order; then the last again
  RetryOutcome retryOutcome = RetryOutcome::accepted;
  int probes = 0;
  int retries = 0;
  int ended = 0;
  int devices = 0;
  int updates = 0;
};

// The script is taken by value, so the coroutine's frame shares its ownership.
QCoro::Task<std::optional<NasRecovery>> answerProbe(std::shared_ptr<Script> script) {
  const int at = script->probes++;
  // An empty list has no last element to fall back on, so it answers "no recovery", which makes
  // the flow leave.
  if (script->probeAnswers.isEmpty()) co_return std::nullopt;
  co_return script->probeAnswers.value(at, script->probeAnswers.last());
}

QCoro::Task<RetryOutcome> answerRetry(std::shared_ptr<Script> script) {
  ++script->retries;
  // Read when the retry runs, so a test can change the outcome between two taps.
  co_return RetryOutcome(script->retryOutcome);
}

QCoro::Task<void> countUpdate(std::shared_ptr<Script> script) {
  ++script->updates;
  co_return;
}

class RecoveryScreenFlowTest : public ::testing::Test {
protected:
  std::unique_ptr<RecoveryScreenFlow> make(NasRecovery shown) {
    RecoveryScreenInputs in;
    in.recovery = std::move(shown);
    in.timers = &timers_;
    // The callbacks hold the script itself, not the fixture, so a flow stays bound to the script
    // it was made with even when script_ is replaced.
    auto script = script_;
    in.probe = [script] { return answerProbe(script); };
    in.retry = [script] { return answerRetry(script); };
    in.checkForUpdates = [script] { return countUpdate(script); };
    in.seeMyDevices = [script] { ++script->devices; };
    in.recoveryEnded = [script] { ++script->ended; };
    return std::make_unique<RecoveryScreenFlow>(std::move(in));
  }
  // Advancing the time fires the timers; draining the events then lets the tasks and queued calls
  // finish, so that the expectations see a settled state.
  void pass(qint64 ms) {
    timers_.advance(ms);
    test::drainEvents();
  }

  // The flow keeps a plain pointer to this source, which therefore has to outlive each flow; as a
  // fixture member it outlasts the flows local to the tests.
  test::VirtualTimerSource timers_;
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
};

TEST_F(RecoveryScreenFlowTest, PollsEveryFiveSecondsAndTakesEachAnswer) {
  script_->probeAnswers = {recovery("db_busy", "Busy."), recovery("schema_too_old", "Old.")};
  auto flow = make(recovery("migration_dirty"));
  EXPECT_EQ(flow->kind(), QStringLiteral("migration_dirty"));
  // One millisecond short of the interval: making the screen does not probe at once, and the first
  // poll comes at exactly 5,000 ms.
  pass(4'999);
  EXPECT_EQ(script_->probes, 0);
  pass(1);
  EXPECT_EQ(script_->probes, 1);
  EXPECT_EQ(flow->recovery(), recovery("db_busy", "Busy."));
  EXPECT_EQ(flow->copy().value(QStringLiteral("title")).toString(), QStringLiteral("Your NAS is busy"));
  pass(5'000);
  EXPECT_EQ(script_->probes, 2);
  EXPECT_EQ(flow->kind(), QStringLiteral("schema_too_old"));
  EXPECT_EQ(script_->ended, 0);

  // Gone with the screen: no poll after it.
  flow.reset();
  pass(20'000);
  EXPECT_EQ(script_->probes, 2);
  EXPECT_EQ(timers_.pendingCount(), 0);
}

TEST_F(RecoveryScreenFlowTest, APollWithoutRecoveryLeavesTheScreen) {
  script_->probeAnswers = {std::nullopt};
  auto flow = make(recovery("db_busy"));
  pass(5'000);
  EXPECT_EQ(script_->ended, 1);
  // Leaving does not clear the recovery; the last one stays readable until the screen is gone.
  EXPECT_EQ(flow->kind(), QStringLiteral("db_busy"));
}

TEST_F(RecoveryScreenFlowTest, EachRetryOutcomeSetsItsFlagAndTheNextPollClearsAllButForbidden) {
  struct Case {
    RetryOutcome outcome;
    bool retrying, already, forbidden, failed;
  };
  // Flags in the order retrying, already retrying, forbidden, failed: each outcome leaves exactly
  // one of them set.
  const QList<Case> cases = {
      {RetryOutcome::accepted, true, false, false, false},
      {RetryOutcome::rateLimited, false, true, false, false},
      {RetryOutcome::forbidden, false, false, true, false},
      {RetryOutcome::failed, false, false, false, true},
  };
  for (const Case& c : cases) {
    // A fresh script for each round starts its counters at zero, so the expected retry counts do
    // not add up across outcomes.
    script_ = std::make_shared<Script>();
    // The poll needs a recovery to answer with: without one the flow would leave and the flags
    // would not be cleared.
    script_->probeAnswers = {recovery("db_busy")};
    script_->retryOutcome = c.outcome;
    auto flow = make(recovery("db_busy"));
    flow->retry();
    test::drainEvents();
    const int outcome = static_cast<int>(c.outcome);
    EXPECT_EQ(script_->retries, 1) << outcome;
    EXPECT_EQ(flow->retrying(), c.retrying) << outcome;
    EXPECT_EQ(flow->alreadyRetrying(), c.already) << outcome;
    EXPECT_EQ(flow->retryForbidden(), c.forbidden) << outcome;
    EXPECT_EQ(flow->retryFailed(), c.failed) << outcome;

    // Only "Try again" can be tapped: a retry shown as under way or refused asks nothing.
    flow->retry();
    test::drainEvents();
    // The second tap gets through only after a failure, making 2 retries. The other three outcomes
    // each leave a flag that retry() checks, so the count stays at 1.
    EXPECT_EQ(script_->retries, c.failed ? 2 : 1) << outcome;

    pass(5'000);
    EXPECT_FALSE(flow->retrying()) << outcome;
    EXPECT_FALSE(flow->alreadyRetrying()) << outcome;
    EXPECT_FALSE(flow->retryFailed()) << outcome;
    EXPECT_EQ(flow->retryForbidden(), c.forbidden) << outcome;
    // A second poll shows that the refusal is not merely cleared one poll later than the other
    // flags.
    pass(5'000);
    EXPECT_EQ(flow->retryForbidden(), c.forbidden) << outcome;
  }
}

TEST_F(RecoveryScreenFlowTest, ATapStartsAfreshFromAnEarlierFailure) {
  script_->probeAnswers = {recovery("db_busy")};
  script_->retryOutcome = RetryOutcome::failed;
  auto flow = make(recovery("db_busy"));
  flow->retry();
  test::drainEvents();
  ASSERT_TRUE(flow->retryFailed());
  // No time passes between the taps, so it is the new retry and not a poll that clears the
  // failure.
  script_->retryOutcome = RetryOutcome::accepted;
  flow->retry();
  test::drainEvents();
  EXPECT_TRUE(flow->retrying());
  EXPECT_FALSE(flow->retryFailed());
}

TEST_F(RecoveryScreenFlowTest, TheOtherActionsRunTheirInputs) {
  // The virtual time stands still in this test, so no poll interferes and the empty list of probe
  // answers is not used.
  auto flow = make(recovery("schema_ambiguous"));
  flow->checkForUpdates();
  flow->seeMyDevices();
  // Needed before the counts are read, since seeMyDevices() queues its callback instead of calling
  // it directly.
  test::drainEvents();
  EXPECT_EQ(script_->updates, 1);
  EXPECT_EQ(script_->devices, 1);
  EXPECT_EQ(script_->retries, 0);
}

}  // namespace
}  // namespace lk
