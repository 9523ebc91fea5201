/*
 * Tests the background entry by replacing its jobs with recorders that append their names to one
 * shared list. Each run goes through the real dispatcher on virtual time, and the list is then
 * compared with the expected order. The run helper also checks that the container let go of the
 * timers.
 */
#include "app/background_entry.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <stdexcept>

#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// The list outlives each test, so the fixture's constructor empties it, and the loop over the
// cases has to empty it again between runs.
QStringList& calls() {
  static QStringList list;
  return list;
}
QCoro::Task<void> record(QString name) {
  calls() << name;
  co_return;
}
QCoro::Task<void> failPass() {
  calls() << QStringLiteral("offline pass");
  throw std::runtime_error("offline pass failed");
  // Not reached, but a co_return in the body is what makes this function a coroutine. The
  // exception is therefore raised where the task is awaited, not where the job is called.
  co_return;
}

class BackgroundEntryTest : public ::testing::Test {
protected:
  BackgroundEntryTest() { calls().clear(); }

  AppGraph::Overrides overrides(bool failingPass = false) {
    AppGraph::Overrides o;
    o.timers = timers_;
    o.messenger = &messenger_;
    o.secureStorage = std::make_shared<MemorySecureStorage>();
    o.paths = std::make_shared<FixedAppPaths>(dir_.path());
    o.seams.initLocalNotifications = [] { return record(QStringLiteral("notifications")); };
    o.seams.initIdentitySdk = [] { return record(QStringLiteral("identity sdk")); };
    o.seams.offlineRunNow =
        failingPass ? AppSeams::Job(failPass) : [] { return record(QStringLiteral("offline pass")); };
    o.seams.runAllDueBackups = [] { return record(QStringLiteral("backups")); };
    o.seams.drainMandates = [] { return record(QStringLiteral("drain")); };
    return o;
  }
  bool run(const char* task, bool failingPass = false) {
    BackgroundTaskHandler handler = callbackDispatcher(overrides(failingPass));
    const bool ok = test::runTaskVirtual(handler(QString::fromLatin1(task), QVariant()), *timers_);
    // The handler's own copy of the overrides still holds the timers; the run's
    // container does not.
    handler = nullptr;
    // The one owner left is the fixture's timers_. A container still alive would hold a second
    // reference and raise the count to 2.
    EXPECT_EQ(timers_.use_count(), 1) << "the container outlived the run";
    return ok;
  }

  QTemporaryDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
};

TEST_F(BackgroundEntryTest, TasksByNameThenAlwaysTheDrain) {
  struct Case {
    const char* task;
    QStringList expected;
  };
  const QStringList start = {"notifications", "identity sdk"};
  // The last case shows that an unknown name still succeeds: it gives notifications, identity sdk,
  // drain and no pass between them.
  const std::vector<Case> cases = {
      {"larkspen-offline-cache", start + QStringList{"offline pass", "drain"}},
      {"offlineCacheTask", start + QStringList{"offline pass", "drain"}},
      {"larkspen-phone-backup", start + QStringList{"backups", "drain"}},
      {"something-else", start + QStringList{"drain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    calls().clear();
    EXPECT_TRUE(run(c.task));
    EXPECT_EQ(calls(), c.expected);
  }
}

// Neither case nor spaces are normalised: a trailing space or a capital P is enough to miss.
TEST(PhoneBackupTaskNameTest, ComparesExactly) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"phoneBackupTask", true},        {"larkspen-phone-backup", true},
      {"offlineCacheTask", false},      {"phonebackuptask", false},
      {"PhoneBackupTask", false},       {"larkspen-phone-backup ", false},
      {"LARKSPEN-PHONE-BACKUP", false}, {"", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(isPhoneBackupTask(QString::fromLatin1(name)), expected) << name;
}

TEST_F(BackgroundEntryTest, AThrowingPassReportsFalseAndSkipsTheRest) {
  EXPECT_FALSE(run("larkspen-offline-cache", true));
  // No "drain" at the end: the exception leaves the guarded block at the pass, so later steps
  // don't run.
  EXPECT_EQ(calls(), (QStringList{"notifications", "identity sdk", "offline pass"}));
}

}  // namespace
}  // namespace lk
