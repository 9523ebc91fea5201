/*
 * Installs the reporter into a temporary folder with a fake application object and virtual timers,
 * then checks what can be observed from outside: log files, crumbs, sent reports, listener counts
 * and the process's own handlers. The slot under test is shared by the whole process, so each test
 * starts from the empty slot that the previous TearDown left. Failing installations are checked
 * twice over, for the error that comes out and for the traces left behind. Small sinks and signal
 * sources defined between the tests record what reaches them.
 */
#include "core/bugreport/larkspen_bug_report.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/bugreport/breadcrumb_trail.h"
#include "core/bugreport/bug_report_controller.h"
#include "core/bugreport/bug_report_dio_interceptor.h"
#include "core/bugreport/bug_report_navigator_observer.h"
#include "core/bugreport/bug_report_test_log.h"
#include "core/bugreport/fake_application.h"
#include "core/bugreport/log_buffer.h"
#include "core/bugreport/online_changes.h"
#include "core/bugreport/outbox.h"
#include "core/bugreport/shake_detector.h"
#include "support/test_support.h"

namespace lk {
namespace {

using test::runTask;

// ADD_FAILURE records the failure without throwing, so it is not caught below. The message is
// spelled out here, so a change to the constant shows up as a failing test.
void expectNotInstalledError(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "LarkspenBugReport.install() has not run");
  }
}

class LarkspenBugReportTest : public ::testing::Test {
protected:
  // Runs after a failed ASSERT too, and before the folder and the fake application are destroyed,
  // so the reporter lets go of both first. It does nothing when the test left nothing installed.
  void TearDown() override { runTask(LarkspenBugReport::resetForTesting()); }

  // The smallest configuration that installs. It has no sinks and no online source, so step 10
  // connects nothing; tests add what they need.
  BugReportConfig config(const QString& supportDir) {
    BugReportConfig c;
    c.paths = std::make_shared<FixedAppPaths>(supportDir);
    c.timers = std::make_shared<test::VirtualTimerSource>();
    c.lifecycleSource = &app;
    c.registerSignals = test::registerRequiredSignals;
    return c;
  }
  // The file the log store writes to, built by hand from the support folder so that tests can read
  // or spoil it directly.
  QString current() const { return dir.path() + QStringLiteral("/bugreports/logs/current.jsonl"); }

  test::TempDir dir;
  test::FakeApplication app;
};

TEST_F(LarkspenBugReportTest, BeforeInstallationLogIsSilentAndAccessorsThrow) {
  bugReportLog(QStringLiteral("mount"), QStringLiteral("error"), QStringLiteral("before"));
  EXPECT_FALSE(LarkspenBugReport::isInstalled());
  const LogEntry entry(QStringLiteral("a"), QStringLiteral("info"), QStringLiteral("m"));
  // The same situation as the bugReportLog call above, but the direct log() requires an
  // installation and throws.
  expectNotInstalledError([&] { LarkspenBugReport::log(entry); });
  expectNotInstalledError([] { LarkspenBugReport::controller(); });
  expectNotInstalledError([] { LarkspenBugReport::navigatorObserver(); });
  expectNotInstalledError([] { LarkspenBugReport::dioInterceptor(); });

  runTask(LarkspenBugReport::install(config(dir.path())));
  // The early line was dropped, not held back until a buffer existed.
  EXPECT_TRUE(LarkspenBugReport::logBuffer()->snapshot().isEmpty());
  // Appending only queues a line for the worker thread, so the file may be read only after the
  // flush has completed.
  runTask(LarkspenBugReport::logBuffer()->flush());
  QFile file(current());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("before"));
}

TEST_F(LarkspenBugReportTest, InstalledLogGoesToRingFileAndTrail) {
  runTask(LarkspenBugReport::install(config(dir.path())));
  ASSERT_TRUE(LarkspenBugReport::isInstalled());
  bugReportLog(QStringLiteral("auth"), QStringLiteral("warn"), QStringLiteral("refresh failed for bob@example.com"));
  // No flush is needed for the ring: the entry is there, already masked, when the log call
  // returns.
  EXPECT_EQ(LarkspenBugReport::logBuffer()->snapshot().last().message(),
            QStringLiteral("refresh failed for [REDACTED_EMAIL]"));
  runTask(LarkspenBugReport::logBuffer()->flush());
  QFile file(current());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Matches the two JSON fields side by side, so it also depends on their order and on there being
  // no spaces between them.
  EXPECT_TRUE(file.readAll().contains(R"("component":"auth","message":"refresh failed for [REDACTED_EMAIL]")"));

  LarkspenBugReport::navigatorObserver()->didPush(QStringLiteral("/files"));
  emit app.applicationStateChanged(Qt::ApplicationSuspended);
  // One crumb comes from the route push and one from the state change.
  EXPECT_EQ(LarkspenBugReport::breadcrumbTrail()->snapshot().size(), 2);
  EXPECT_NE(LarkspenBugReport::dioInterceptor(), nullptr);
  EXPECT_EQ(LarkspenBugReport::controller()->openRequests(), 0);
}

TEST_F(LarkspenBugReportTest, SecondInstallFailsAndTheFirstKeepsWorking) {
  runTask(LarkspenBugReport::install(config(dir.path())));
  try {
    // A different folder makes no difference: the call is refused at the slot check, before its
    // configuration is looked at. No undo runs either, so the first installation keeps its hooks.
    runTask(LarkspenBugReport::install(config(dir.file(QStringLiteral("other")))));
    ADD_FAILURE() << "second install succeeded";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "LarkspenBugReport.install() already ran");
  }
  bugReportLog(QStringLiteral("zone"), QStringLiteral("info"), QStringLiteral("still here"));
  EXPECT_EQ(LarkspenBugReport::logBuffer()->snapshot().last().message(), QStringLiteral("still here"));
  // Still exactly the first installation's listener; two would mean the refused call had attached
  // its own.
  EXPECT_EQ(app.listeners(), 1);
}

TEST_F(LarkspenBugReportTest, AFailedOpenLeavesNothingInstalled) {
  QDir().mkpath(dir.path() + QStringLiteral("/bugreports/logs"));
  QFile file(current());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so a strict read of
  // the last run's file fails.
  file.write("\xc3\x28 not utf-8\n");
  file.close();
  // Qt offers the current message handler only as the return value of installing another, so it is
  // swapped out and put straight back.
  const QtMessageHandler before = qInstallMessageHandler(nullptr);
  qInstallMessageHandler(before);
  const std::terminate_handler terminateBefore = std::get_terminate();

  // The exact type matters: the error is stored and rethrown by install(), and must still arrive
  // as a LogStoreError.
  EXPECT_THROW(runTask(LarkspenBugReport::install(config(dir.path()))), LogStoreError);
  EXPECT_FALSE(LarkspenBugReport::isInstalled());
  EXPECT_EQ(app.listeners(), 0);
  EXPECT_EQ(std::get_terminate(), terminateBefore);
  // Returns the handler that was active until now, so equality shows that the failed installation
  // left it in place.
  EXPECT_EQ(qInstallMessageHandler(before), before);

  // A later attempt (after the file was dealt with) can still install.
  ASSERT_TRUE(QFile::remove(current()));
  runTask(LarkspenBugReport::install(config(dir.path())));
  EXPECT_TRUE(LarkspenBugReport::isInstalled());
}

// A sink that answers "ok" and records the ids it was given.
class RecordingSink final : public ReportSink {
public:
  // The id comes from the test, so two sinks can be given the same one.
  explicit RecordingSink(QString id) : id_(std::move(id)) {}
  QString id() const override { return id_; }
  QCoro::Task<SinkResult> send(BugReport report) override {
    // Noted before the answer is given, so the list counts attempts in the order they were made.
    sent << report.id();
    co_return SinkResult{SinkStatus::ok, std::nullopt, std::nullopt};
  }
  QStringList sent;

private:
  QString id_;
};

// The online stream, telling how many listen to it.
class ProbedOnline final : public OnlineChanges {
public:
  // QObject::receivers is protected, so counting the listeners takes a subclass.
  int listeners() const { return receivers(SIGNAL(changed(bool))); }
};

BugReport report(const char* id) {
  BugReport::Fields f;
  f.id = QString::fromLatin1(id);
  f.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
  f.text = QStringLiteral("the upload froze");
  return BugReport(std::move(f));
}

TEST_F(LarkspenBugReportTest, MissingSignalsAreNamedBeforeAnythingExists) {
  BugReportConfig c = config(dir.path());
  // Registers all the required names but two. The callbacks return no value, which is allowed: the
  // check asks whether a name is registered, not what it yields.
  c.registerSignals = [](SignalRegistry& registry) {
    for (const QString& name : SignalRegistry::requiredNames())
      if (name != QStringLiteral("nas.lastProbeAt") && name != QStringLiteral("route.current"))
        registry.registerSignal(name, [] { return std::optional<QString>(); });
  };
  try {
    runTask(LarkspenBugReport::install(std::move(c)));
    ADD_FAILURE() << "installed";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "LarkspenBugReport.install(): BugReportConfig.registerSignals left 2 required signal(s) "
                 "unregistered: nas.lastProbeAt, route.current");
  }
  EXPECT_FALSE(LarkspenBugReport::isInstalled());
  EXPECT_EQ(app.listeners(), 0);
  // The signals are checked before the log store is created, so not even its folder is made.
  EXPECT_FALSE(QDir(dir.path() + QStringLiteral("/bugreports")).exists());
  // Not counted as an installation: a complete configuration still installs.
  runTask(LarkspenBugReport::install(config(dir.path())));
  EXPECT_TRUE(LarkspenBugReport::isInstalled());
}

TEST_F(LarkspenBugReportTest, AFailureUndoesInOrder) {
  const QString stopped = QStringLiteral("detector stopped"), detached = QStringLiteral("lifecycle detached"),
                cancelled = QStringLiteral("online subscription cancelled"), unhooked = QStringLiteral("hooks removed"),
                awaited = QStringLiteral("pending writes awaited");
  // The callback throws once the numbered step is done, so that step is undone as well. Steps 5 to
  // 7 only build objects, so failing after 7 undoes the same as after 4; step 8 adds the detector
  // and step 10 the online subscription.
  const struct {
    int failAfter;
    QStringList undone;
  } cases[] = {
      {3, {unhooked, awaited}},
      {4, {detached, unhooked, awaited}},
      {7, {detached, unhooked, awaited}},
      {8, {stopped, detached, unhooked, awaited}},
      {10, {stopped, detached, cancelled, unhooked, awaited}},
      {11, {stopped, detached, cancelled, unhooked, awaited}},
  };
  // The rounds share one folder and one process-wide slot. If a round left its claim behind, the
  // next would throw a std::logic_error instead of the expected std::runtime_error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failAfter);
    auto sink = std::make_shared<RecordingSink>(QStringLiteral("nas"));
    auto online = std::make_shared<ProbedOnline>();
    QStringList undone;
    BugReportConfig cfg = config(dir.path());
    cfg.sinks = {sink};
    cfg.onlineChanges = online;
    cfg.afterStepForTesting = [&](int step) {
      if (step == c.failAfter) throw std::runtime_error("step failed");
    };
    cfg.undoneForTesting = [&](const QString& step) { undone << step; };
    const std::terminate_handler terminateBefore = std::get_terminate();
    EXPECT_THROW(runTask(LarkspenBugReport::install(std::move(cfg))), std::runtime_error);
    EXPECT_EQ(undone, c.undone);
    EXPECT_FALSE(LarkspenBugReport::isInstalled());
    EXPECT_EQ(app.listeners(), 0);
    EXPECT_EQ(std::get_terminate(), terminateBefore);
    // Checks the sender itself, as the recorded step name alone would not prove that the
    // connection is gone.
    EXPECT_EQ(online->listeners(), 0);
  }
}

TEST_F(LarkspenBugReportTest, ADuplicateSinkIdFailsAtTheOutbox) {
  BugReportConfig c = config(dir.path());
  c.sinks = {std::make_shared<RecordingSink>(QStringLiteral("nas")),
             std::make_shared<RecordingSink>(QStringLiteral("nas"))};
  QStringList undone;
  c.undoneForTesting = [&](const QString& step) { undone << step; };
  EXPECT_THROW(runTask(LarkspenBugReport::install(std::move(c))), std::invalid_argument);
  // The failure comes inside step 5, so only the lifecycle crumbs and the hooks are there to undo;
  // the detector does not exist yet.
  EXPECT_EQ(undone, (QStringList{QStringLiteral("lifecycle detached"), QStringLiteral("hooks removed"),
                                 QStringLiteral("pending writes awaited")}));
  EXPECT_FALSE(LarkspenBugReport::isInstalled());
}

TEST_F(LarkspenBugReportTest, PendingReportsGoOutAfterStartAndOnEachReturnOnline) {
  // A report an earlier run could not deliver.
  {
    // With no sinks the report cannot be delivered, so it stays in the folder for the installation
    // below. The block ends this outbox before another opens on the same folder.
    auto none = std::make_shared<MultiSink>(QList<std::shared_ptr<ReportSink>>{});
    Outbox earlier(dir.path(), none, std::make_shared<test::VirtualTimerSource>());
    runTask(earlier.enqueue(report("earlier")));
  }
  auto sink = std::make_shared<RecordingSink>(QStringLiteral("nas"));
  auto online = std::make_shared<OnlineChanges>();
  BugReportConfig c = config(dir.path());
  c.sinks = {sink};
  c.onlineChanges = online;
  runTask(LarkspenBugReport::install(std::move(c)));
  // install() does not await its first delivery, so the test has to wait for the report to arrive.
  ASSERT_TRUE(test::waitUntil([&] { return sink->sent.size() == 1; }));
  EXPECT_EQ(sink->sent, QStringList{QStringLiteral("earlier")});
  // Nothing to shake on this build: installed, never listening.
  EXPECT_FALSE(LarkspenBugReport::shakeDetector()->started());
  EXPECT_FALSE(LarkspenBugReport::shakeDetector()->subscribed());

  runTask(LarkspenBugReport::outbox()->enqueue(report("later")));
  online->add(false);
  // Gives a delivery started by mistake the chance to run before the count is checked.
  test::drainEvents();
  EXPECT_EQ(sink->sent.size(), 1);  // staying offline sends nothing
  online->add(true);
  // Exactly two: enqueueing alone did not send the new report, and the earlier one is not sent
  // again.
  ASSERT_TRUE(test::waitUntil([&] { return sink->sent.size() == 2; }));
  EXPECT_EQ(sink->sent.last(), QStringLiteral("later"));
}

TEST_F(LarkspenBugReportTest, TheControllerSeamCountsOpenRequests) {
  runTask(LarkspenBugReport::install(config(dir.path())));
  auto controller = LarkspenBugReport::controller();
  controller->requestOpen();
  EXPECT_EQ(controller->openRequests(), 1);
  // Compares pointers: the controller must hold the very outbox that the facade hands out, not a
  // second one on the same folder.
  EXPECT_EQ(controller->deps().outbox, LarkspenBugReport::outbox());
  // install() sets only the shake callback, the enabled flag and the clock, so these three values
  // are the detector's own defaults.
  EXPECT_EQ(LarkspenBugReport::shakeDetector()->options().threshold, 15);
  EXPECT_EQ(LarkspenBugReport::shakeDetector()->options().windowMs, 500);
  EXPECT_EQ(LarkspenBugReport::shakeDetector()->options().cooldownMs, 3000);
}

}  // namespace
}  // namespace lk
