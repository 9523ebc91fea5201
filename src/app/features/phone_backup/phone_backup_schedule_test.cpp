/*
 * Checks when a registration is applied and when a resume starts a run, with a registrar that
 * records its calls and a run that only counts itself. One schedule or on-open object lives
 * through a whole table of steps, so what a step expects depends on the steps before it. Time
 * moves only when a test advances the virtual clock.
 */
#include "features/phone_backup/phone_backup_schedule.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/utils/pending.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

class RecordingRegistrar final : public BackupTaskRegistrar {
public:
  QCoro::Task<void> registerTask(bool unmetered) override {
    // Noted before the possible throw, so a refused call is counted too.
    calls << QStringLiteral("register unmetered=") + (unmetered ? QStringLiteral("true") : QStringLiteral("false"));
    if (failNext) {
      // Clears itself, so one call fails and the next succeeds.
      failNext = false;
      throw std::runtime_error("the scheduler refused");
    }
    co_return;
  }
  QCoro::Task<void> cancel() override {
    calls << QStringLiteral("cancel");
    co_return;
  }
  QStringList calls;
  bool failNext = false;
};

PhoneBackup backup(const char* id, bool wifiOnly, bool paused) {
  PhoneBackup b;
  b.id = QString::fromLatin1(id);
  b.settings.wifiOnly = wifiOnly;
  b.paused = paused;
  return b;
}

TEST(PhoneBackupScheduleTest, AppliesARegistrationOnlyWhenItChanges) {
  // A step is compared with the one before it. When b becomes paused in the fifth, only the Wi-Fi
  // only backup a counts, and the text turns from false to true.
  struct Step {
    QList<PhoneBackup> backups;
    QString applied;  // empty: nothing applied
  };
  const std::vector<Step> steps = {
      {{}, QStringLiteral("cancel")},  // the first call of the process applies
      {{}, QString()},
      {{backup("a", true, false), backup("b", false, false)}, QStringLiteral("register unmetered=false")},
      {{backup("a", true, false), backup("b", false, false)}, QString()},
      {{backup("a", true, false), backup("b", false, true)}, QStringLiteral("register unmetered=true")},
      {{backup("a", true, true), backup("b", false, true)}, QStringLiteral("cancel")},
      {{backup("b", false, false)}, QStringLiteral("register unmetered=false")},
  };
  auto registrar = std::make_shared<RecordingRegistrar>();
  PhoneBackupSchedule schedule(registrar);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    registrar->calls.clear();
    test::runTask(schedule.sync(steps[i].backups));
    EXPECT_EQ(registrar->calls, steps[i].applied.isEmpty() ? QStringList() : QStringList{steps[i].applied});
  }
}

TEST(PhoneBackupScheduleTest, AFailedRegistrationIsAppliedAgainNextTime) {
  auto registrar = std::make_shared<RecordingRegistrar>();
  PhoneBackupSchedule schedule(registrar);
  const QList<PhoneBackup> one{backup("a", true, false)};
  registrar->failNext = true;
  // The exception passes through sync(), which therefore stores nothing. Of the three calls the
  // first fails, the second applies the same text again and the third finds it applied, which
  // makes two entries.
  EXPECT_THROW(test::runTask(schedule.sync(one)), std::runtime_error);
  EXPECT_FALSE(schedule.lastApplied().has_value());
  test::runTask(schedule.sync(one));
  test::runTask(schedule.sync(one));
  EXPECT_EQ(registrar->calls, (QStringList{"register unmetered=true", "register unmetered=true"}));
  EXPECT_EQ(schedule.lastApplied(), QStringLiteral("register unmetered=true"));
}

// A registrar that does nothing still ends without an error, so the text counts as applied.
TEST(PhoneBackupScheduleTest, ThisBuildsRegistrarDoesNothing) {
  PhoneBackupSchedule schedule(std::make_shared<SchedulerBackupTaskRegistrar>());
  test::runTask(schedule.sync({backup("a", false, false)}));
  EXPECT_EQ(schedule.lastApplied(), QStringLiteral("register unmetered=false"));
}

class PhoneBackupOnOpenTest : public ::testing::Test {
protected:
  // Takes the fixture as a parameter, which the coroutine keeps, instead of relying on the lambda
  // that called it. The run is counted before it waits, so a held run counts as started.
  static QCoro::Task<void> countRun(PhoneBackupOnOpenTest* self) {
    ++self->runs;
    if (self->hold) co_await *self->hold;
  }
  test::VirtualTimerSource timers;
  bool eligible = true;
  int runs = 0;
  std::shared_ptr<Pending<void>> hold;
  // Declared last because it uses the members above: they are made before it and destroyed after
  // it, as the clock has to be.
  PhoneBackupOnOpen onOpen{[this] { return eligible; }, [this] { return countRun(this); }, timers};
};

TEST_F(PhoneBackupOnOpenTest, RunsAtMostOnceEveryFifteenMinutes) {
  struct Step {
    qint64 afterMs;  // since the previous step
    int runs;
  };
  // 14 minutes are inside the gap; one more makes exactly 900000 ms, which is enough. After that
  // run 899 seconds are too few, and one more second completes the gap again.
  const std::vector<Step> steps = {
      {0, 1},          {14 * 60 * 1000, 1},  // 14 minutes after the first run
      {60 * 1000, 2},                        // 15 minutes after it
      {899 * 1000, 2}, {1000, 3},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    timers.advance(steps[i].afterMs);
    test::runTask(onOpen.onResume());
    EXPECT_EQ(runs, steps[i].runs);
  }
}

TEST_F(PhoneBackupOnOpenTest, EligibilityIsReadAtEachCall) {
  eligible = false;
  test::runTask(onOpen.onResume());
  EXPECT_EQ(runs, 0);
  eligible = true;
  // The clock has not moved since the refused call, so this run shows that the refusal stored no
  // time.
  test::runTask(onOpen.onResume());
  EXPECT_EQ(runs, 1);
}

TEST_F(PhoneBackupOnOpenTest, AResumeDuringALongRunStartsNone) {
  hold = Pending<void>::create();
  test::Started<void> first(onOpen.onResume());
  EXPECT_EQ(runs, 1);
  // Still inside the gap, counted from the start of the held run, so the second call ends at once
  // without waiting for the first.
  timers.advance(14 * 60 * 1000);
  test::Started<void> second(onOpen.onResume());
  EXPECT_TRUE(second.done());
  EXPECT_EQ(runs, 1);
  // Lets the first run end while the fixture it uses still exists.
  hold->set();
  EXPECT_TRUE(test::waitUntil([&] { return first.done(); }));
}

TEST_F(PhoneBackupOnOpenTest, SignInRunsOnlyWhileResumed) {
  const std::vector<std::pair<std::optional<AppLifecycleState>, int>> cases = {
      {std::nullopt, 0},
      {AppLifecycleState::inactive, 0},
      {AppLifecycleState::paused, 0},
      {AppLifecycleState::hidden, 0},
      {AppLifecycleState::resumed, 1},
  };
  for (const auto& [state, expected] : cases) {
    runs = 0;
    // A full gap passes before each case, so a count of 0 comes from the state and not from an
    // earlier run.
    timers.advance(PhoneBackupOnOpen::kMinGapMs);
    test::runTask(onOpen.onAuthenticated(state));
    EXPECT_EQ(runs, expected);
  }
}

}  // namespace
}  // namespace lk
