// The notifier against a real notification server: dunst on a private session bus
// under the test display. It shows the notice, replaces it under the same id, and
// its click (dunstctl action: the server's ActionInvoked) opens the route.
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "core/bugreport/bug_report_test_log.h"
#include "core/bugreport/fake_application.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/bugreport/log_buffer.h"
#include "core/notifications/platform_local_notifier.h"
#include "core/notifications/private_bus_test_support.h"
#include "core/utils/app_paths.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// Gives each test its own bus, dunst process and notifier. watcher_ asks the bus who owns the
// service name, while client_ is the connection the notifier works on. bus_ is declared first and
// therefore destroyed last, after the process and the connections that use it.
class DunstOnABus : public ::testing::Test {
protected:
  void SetUp() override {
    // A missing server is a broken set-up here, not a reason to skip.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty())
        << "dunst is not installed: run scripts/install-deps";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "dunst needs an X display (run under Xvfb: lktest)";
    bus_ = std::make_unique<test::PrivateBus>();
    env_ = QProcessEnvironment::systemEnvironment();
    // dunst and dunstctl find the bus through this variable, so env_ is kept and handed to both.
    env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_->address());
    dunst_.setProcessEnvironment(env_);
    dunst_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dunst_.start(QStringLiteral("dunst"), {});
    ASSERT_TRUE(dunst_.waitForStarted(10000));
    watcher_ = bus_->connect(QStringLiteral("lk-dunst-watch"));
    // A started process does not own its bus name yet, and a call sent before it does could miss
    // the server.
    ASSERT_TRUE(test::waitUntil(
        [&] {
          return watcher_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
        },
        20000))
        << "dunst did not take org.freedesktop.Notifications";
    client_ = bus_->connect(QStringLiteral("lk-dunst-notifier"));
    notifier = std::make_unique<PlatformLocalNotifier>([this] { return client_; });
    // The outer function is asked at the time of a click and returns the opener; the inner one
    // records the route it is given.
    notifier->setPayloadOpener([this]() -> PlatformLocalNotifier::PayloadOpener {
      return [this](const QString& payload) { opened << payload; };
    });
    test::runTask(notifier->init());
  }
  void TearDown() override {
    // The notifier goes first, so its slots are disconnected before dunst shuts down.
    notifier.reset();
    if (dunst_.state() != QProcess::NotRunning) {
      dunst_.terminate();
      if (!dunst_.waitForFinished(5000)) dunst_.kill();
    }
    test::drainEvents();
  }
  // Runs one dunstctl command to its end and returns its trimmed output. The text returned for a
  // command that does not finish is no number, so shown() reads it as 0 and a polling caller asks
  // again.
  QString dunstctl(const QStringList& args) {
    QProcess ctl;
    ctl.setProcessEnvironment(env_);
    ctl.start(QStringLiteral("dunstctl"), args);
    if (!ctl.waitForFinished(10000)) return QStringLiteral("(timed out)");
    return QString::fromUtf8(ctl.readAllStandardOutput()).trimmed();
  }
  int shown() { return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).toInt(); }

  std::unique_ptr<test::PrivateBus> bus_;
  QProcessEnvironment env_;
  QProcess dunst_;
  std::optional<QDBusConnection> watcher_;
  std::optional<QDBusConnection> client_;
  std::unique_ptr<PlatformLocalNotifier> notifier;
  QStringList opened;
};

TEST_F(DunstOnABus, ShowsReplacesAndOpensTheRouteOnClick) {
  const QString route = QStringLiteral("/backups/1/review");
  const int ourId = notificationIdFor(LocalNotificationChannel::backupReview, route);
  test::runTask(notifier->show(QStringLiteral("Backup question"), QStringLiteral("3 files were deleted"),
                               LocalNotificationChannel::backupReview, route));
  // show() has awaited the server's answer, so the id is known here even if dunst has not drawn
  // the notice yet; the display itself is polled for.
  const std::optional<uint> first = notifier->serverIdOf(ourId);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(test::waitUntil([&] { return shown() == 1; }, 30000));

  test::runTask(notifier->show(QStringLiteral("Backup question"), QStringLiteral("4 files were deleted"),
                               LocalNotificationChannel::backupReview, route));
  EXPECT_EQ(notifier->serverIdOf(ourId), first) << "replaced under the server's id";
  EXPECT_EQ(shown(), 1);

  // Position 0 is the topmost notice, here the single one. dunst performs its default action,
  // which is the key the notifier listens for.
  dunstctl({QStringLiteral("action"), QStringLiteral("0")});
  ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }, 30000)) << "no ActionInvoked came back";
  EXPECT_EQ(opened, QStringList{route});
  // An invoked action leaves the notice up until dunst's own expiry: close it.
  dunstctl({QStringLiteral("close")});
  ASSERT_TRUE(test::waitUntil([&] { return !notifier->serverIdOf(ourId).has_value(); }, 30000))
      << "the closed notice is forgotten";
  // Read after the close, because dunst moves a notice into its history when it leaves the screen.
  const QString history = dunstctl({QStringLiteral("history")});
  EXPECT_TRUE(history.contains(QStringLiteral("4 files were deleted"))) << history.toStdString();
  EXPECT_FALSE(history.contains(QStringLiteral("3 files were deleted"))) << "the first one was replaced";
  EXPECT_TRUE(history.contains(QStringLiteral("Larkspen")));
}

// With the server gone, the call must end as an error that show() logs and swallows. The bug
// report is installed so that its log buffer can be checked for that line.
TEST_F(DunstOnABus, AGoneServerGivesTheFallbackNotAHang) {
  test::TempDir dir;
  test::FakeApplication app;
  BugReportConfig config;
  config.paths = std::make_shared<FixedAppPaths>(dir.path());
  config.timers = std::make_shared<test::VirtualTimerSource>();
  config.lifecycleSource = &app;
  config.registerSignals = test::registerRequiredSignals;
  test::runTask(LarkspenBugReport::install(config));
  dunst_.terminate();
  ASSERT_TRUE(dunst_.waitForFinished(10000));
  // The name is released separately from the process exit, so the test waits until the bus no
  // longer lists it.
  ASSERT_TRUE(test::waitUntil([&] {
    return !watcher_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
  }));
  // Allows 10,000 + 5,000 = 15,000 ms, which leaves room for a call that runs to its own timeout.
  test::runTask(notifier->show(QStringLiteral("t"), QStringLiteral("b"), LocalNotificationChannel::serverPush),
                PlatformLocalNotifier::kCallTimeoutMs + 5000);
  QStringList lines;
  for (const LogEntry& e : LarkspenBugReport::logBuffer()->snapshot())
    if (e.component() == QLatin1String("local_notifier")) lines << e.message();
  // Reset before the assertions, since a failing ASSERT returns at once and would leave the bug
  // report installed.
  test::runTask(LarkspenBugReport::resetForTesting());
  // One line, although two calls can fail: an unanswered GetCapabilities is taken as an answer and
  // not logged, while the failed Notify is.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("show on server_push failed: "))) << lines[0].toStdString();
}

}  // namespace
}  // namespace lk
