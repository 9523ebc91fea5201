#include "core/bugreport/larkspen_bug_report.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/bugreport/breadcrumb_trail.h"
#include "core/bugreport/bug_report_dio_interceptor.h"
#include "core/bugreport/bug_report_navigator_observer.h"
#include "core/bugreport/fake_application.h"
#include "core/bugreport/log_buffer.h"
#include "support/test_support.h"

namespace lk {
namespace {

using test::runTask;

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
  void TearDown() override { runTask(LarkspenBugReport::resetForTesting()); }

  BugReportConfig config(const QString& supportDir) {
    BugReportConfig c;
    c.paths = std::make_shared<FixedAppPaths>(supportDir);
    c.timers = std::make_shared<test::VirtualTimerSource>();
    c.lifecycleSource = &app;
    return c;
  }
  QString current() const { return dir.path() + QStringLiteral("/bugreports/logs/current.jsonl"); }

  test::TempDir dir;
  test::FakeApplication app;
};

TEST_F(LarkspenBugReportTest, BeforeInstallationLogIsSilentAndAccessorsThrow) {
  bugReportLog(QStringLiteral("mount"), QStringLiteral("error"), QStringLiteral("before"));
  EXPECT_FALSE(LarkspenBugReport::isInstalled());
  const LogEntry entry(QStringLiteral("a"), QStringLiteral("info"), QStringLiteral("m"));
  expectNotInstalledError([&] { LarkspenBugReport::log(entry); });
  expectNotInstalledError([] { LarkspenBugReport::controller(); });
  expectNotInstalledError([] { LarkspenBugReport::navigatorObserver(); });
  expectNotInstalledError([] { LarkspenBugReport::dioInterceptor(); });

  runTask(LarkspenBugReport::install(config(dir.path())));
  EXPECT_TRUE(LarkspenBugReport::logBuffer()->snapshot().isEmpty());
  runTask(LarkspenBugReport::logBuffer()->flush());
  QFile file(current());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("before"));
}

TEST_F(LarkspenBugReportTest, InstalledLogGoesToRingFileAndTrail) {
  runTask(LarkspenBugReport::install(config(dir.path())));
  ASSERT_TRUE(LarkspenBugReport::isInstalled());
  bugReportLog(QStringLiteral("auth"), QStringLiteral("warn"), QStringLiteral("refresh failed for bob@example.com"));
  EXPECT_EQ(LarkspenBugReport::logBuffer()->snapshot().last().message(),
            QStringLiteral("refresh failed for [REDACTED_EMAIL]"));
  runTask(LarkspenBugReport::logBuffer()->flush());
  QFile file(current());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains(R"("component":"auth","message":"refresh failed for [REDACTED_EMAIL]")"));

  LarkspenBugReport::navigatorObserver()->didPush(QStringLiteral("/files"));
  emit app.applicationStateChanged(Qt::ApplicationSuspended);
  EXPECT_EQ(LarkspenBugReport::breadcrumbTrail()->snapshot().size(), 2);
  EXPECT_NE(LarkspenBugReport::dioInterceptor(), nullptr);
  EXPECT_THROW(LarkspenBugReport::controller(), std::logic_error);  // arrives with the report sheet
}

TEST_F(LarkspenBugReportTest, SecondInstallFailsAndTheFirstKeepsWorking) {
  runTask(LarkspenBugReport::install(config(dir.path())));
  try {
    runTask(LarkspenBugReport::install(config(dir.file(QStringLiteral("other")))));
    ADD_FAILURE() << "second install succeeded";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "LarkspenBugReport.install() already ran");
  }
  bugReportLog(QStringLiteral("zone"), QStringLiteral("info"), QStringLiteral("still here"));
  EXPECT_EQ(LarkspenBugReport::logBuffer()->snapshot().last().message(), QStringLiteral("still here"));
  EXPECT_EQ(app.listeners(), 1);
}

TEST_F(LarkspenBugReportTest, AFailedOpenLeavesNothingInstalled) {
  QDir().mkpath(dir.path() + QStringLiteral("/bugreports/logs"));
  QFile file(current());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("\xc3\x28 not utf-8\n");
  file.close();
  const QtMessageHandler before = qInstallMessageHandler(nullptr);
  qInstallMessageHandler(before);
  const std::terminate_handler terminateBefore = std::get_terminate();

  EXPECT_THROW(runTask(LarkspenBugReport::install(config(dir.path()))), LogStoreError);
  EXPECT_FALSE(LarkspenBugReport::isInstalled());
  EXPECT_EQ(app.listeners(), 0);
  EXPECT_EQ(std::get_terminate(), terminateBefore);
  EXPECT_EQ(qInstallMessageHandler(before), before);

  // A later attempt (after the file was dealt with) can still install.
  ASSERT_TRUE(QFile::remove(current()));
  runTask(LarkspenBugReport::install(config(dir.path())));
  EXPECT_TRUE(LarkspenBugReport::isInstalled());
}

}  // namespace
}  // namespace lk
