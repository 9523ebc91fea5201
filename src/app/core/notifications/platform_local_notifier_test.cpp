/*
 * Tests a desktop notifier against a fake notification server, with a D-Bus daemon that belongs to
 * this suite between them. The server and the notifier each have a connection of their own, so
 * calls, answers and signals cross the bus as they would between two programs. `show` runs the
 * notifier's task to its end, so the server's record of that call can be read at once. Clicks and
 * closes are signals and arrive later: a test waits for their effect or makes another call as a
 * barrier.
 */
#include "core/notifications/platform_local_notifier.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/bugreport/bug_report_test_log.h"
#include "core/notifications/notification_server_test_fake.h"
#include "core/notifications/private_bus_test_support.h"
#include "core/utils/app_paths.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

using test::InstalledBugReport;

class NotifierOnABus : public ::testing::Test {
protected:
  static void SetUpTestSuite() { bus_ = new test::PrivateBus; }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override {
    // The names must differ for each test: Qt hands back the existing connection when a name is
    // used again, and the bus keeps its connections until the suite ends.
    ++run_;
    serverBus_ = bus_->connect(QStringLiteral("lk-server-%1").arg(run_));
    clientBus_ = bus_->connect(QStringLiteral("lk-notifier-%1").arg(run_));
    ASSERT_TRUE(serverBus_->isConnected() && clientBus_->isConnected());
    ASSERT_TRUE(server.start(*serverBus_));
    // The notifier gets a function that yields the connection, and an empty optional from it means
    // that there is no bus.
    notifier = std::make_unique<PlatformLocalNotifier>([this] { return clientBus_; });
    // The outer function is asked for an opener, and an empty one means that nothing can open a
    // payload now. It reads `openerInstalled` when called, so a test can change the flag after
    // setup.
    notifier->setPayloadOpener([this]() -> PlatformLocalNotifier::PayloadOpener {
      if (!openerInstalled) return {};
      return [this](const QString& payload) { opened << payload; };
    });
    test::runTask(notifier->init());
  }
  void TearDown() override {
    // The notifier goes while the server and both connections still exist. Draining comes last, so
    // events left by either shutdown are handled before the fixture's members are destroyed.
    notifier.reset();
    server.stop();
    test::drainEvents();
  }
  void show(const char* title, LocalNotificationChannel channel, std::optional<QString> route = std::nullopt) {
    test::runTask(notifier->show(QString::fromLatin1(title), QStringLiteral("body"), channel, std::move(route)));
  }

  // Owned by the suite: created before its first test and deleted after its last.
  static inline test::PrivateBus* bus_ = nullptr;
  static inline int run_ = 0;
  // Optional because a QDBusConnection cannot be default-constructed and the bus is only asked for
  // one in SetUp.
  std::optional<QDBusConnection> serverBus_;
  std::optional<QDBusConnection> clientBus_;
  test::FakeNotificationServer server;
  std::unique_ptr<PlatformLocalNotifier> notifier;
  bool openerInstalled = true;
  QStringList opened;
};

// A `replacesId` of 0 asks the server for a new notification. Reviews are told apart by route, so
// the third call replaces the first and leaves the second alone. Server pushes share one id: the
// fifth call has no route and still replaces the fourth.
TEST_F(NotifierOnABus, OurIdsReplaceWhatTheServerShowsUnderThem) {
  const auto review = LocalNotificationChannel::backupReview;
  show("one", review, QStringLiteral("/backups/1/review"));
  show("two", review, QStringLiteral("/backups/2/review"));
  show("one again", review, QStringLiteral("/backups/1/review"));
  show("push", LocalNotificationChannel::serverPush, QStringLiteral("push:drives:nas-1"));
  show("push again", LocalNotificationChannel::serverPush);
  const auto& calls = server.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].replacesId, 0u);
  EXPECT_EQ(calls[1].replacesId, 0u) << "another backup's review is shown beside it";
  EXPECT_NE(calls[0].answeredId, calls[1].answeredId);
  EXPECT_EQ(calls[2].replacesId, calls[0].answeredId);
  EXPECT_EQ(calls[3].replacesId, 0u);
  EXPECT_EQ(calls[4].replacesId, calls[3].answeredId);
  for (const test::NotifyCall& call : calls) {
    EXPECT_EQ(call.appName, QStringLiteral("Larkspen"));
    EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("io.larkspen.larkspenapp"));
    EXPECT_EQ(call.actions.value(0), QStringLiteral("default"));
    // By the notification specification, -1 leaves the expiry to the server.
    EXPECT_EQ(call.expireTimeout, -1);
  }
  EXPECT_EQ(calls[2].summary, QStringLiteral("one again"));
  // A server that reads markup gets outside text escaped.
  test::runTask(notifier->show(QStringLiteral("<i>t</i>"), QStringLiteral("<img src=\"http://x/\"> & b.txt"),
                               LocalNotificationChannel::offlineSync));
  EXPECT_EQ(server.calls().back().body, QStringLiteral("&lt;img src=&quot;http://x/&quot;&gt; &amp; b.txt"));
  EXPECT_EQ(server.calls().back().summary, QStringLiteral("<i>t</i>")) << "summaries are plain text already";
  ASSERT_EQ(server.calls().size(), 6u);
  // Closed by the user: the next one under that id is a new notification.
  server.close(calls[4].answeredId);
  // The close reaches the notifier as a signal, so without this wait the next show could still
  // name the closed notification. The 2 is an id of the notifier's own, not one the server
  // answered with.
  ASSERT_TRUE(test::waitUntil([&] { return !notifier->serverIdOf(2).has_value(); }));
  show("push later", LocalNotificationChannel::serverPush);
  EXPECT_EQ(server.calls().back().replacesId, 0u);
}

TEST_F(NotifierOnABus, AClickOpensTheRouteWhenAnOpenerIsInstalled) {
  show("review", LocalNotificationChannel::backupReview, QStringLiteral("/backups/1/review"));
  show("no route", LocalNotificationChannel::offlineSync);
  show("result", LocalNotificationChannel::phoneBackupResults, QStringLiteral("/backups/7"));
  const uint review = server.calls()[0].answeredId;
  const uint noRoute = server.calls()[1].answeredId;
  const uint result = server.calls()[2].answeredId;
  // The first three clicks must open nothing: one has no route, one names an action other than
  // "default", and one carries an id the notifier never received.
  server.invoke(noRoute, QStringLiteral("default"));
  server.invoke(review, QStringLiteral("other"));
  server.invoke(999, QStringLiteral("default"));  // not ours
  server.invoke(review, QStringLiteral("default"));
  // Waiting for one opened route would not prove that the other clicks were ignored. The answer to
  // this call follows all four signals on the same connection, so each has been handled by then.
  show("barrier", LocalNotificationChannel::offlineSync);
  EXPECT_EQ(opened, QStringList{QStringLiteral("/backups/1/review")});
  // No opener (no root shown): nothing happens; the next click with one opens.
  openerInstalled = false;
  server.invoke(result, QStringLiteral("default"));
  // A round trip to the server: the click, sent before its answer, has been handled.
  show("barrier", LocalNotificationChannel::offlineSync);
  EXPECT_EQ(opened.size(), 1);
  openerInstalled = true;
  // The click that found no opener did not use up the route: the same notification still opens it.
  server.invoke(result, QStringLiteral("default"));
  ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 2; }));
  EXPECT_EQ(opened.last(), QStringLiteral("/backups/7"));
}

// The log is not cleared between steps, so the expected counts add up: 1 after the refusal, still
// 1 after the missing capabilities, 2 without a server and 4 without a bus.
TEST_F(NotifierOnABus, FailuresAreLoggedAndShowStillCompletes) {
  InstalledBugReport log;
  server.failNext(QStringLiteral("org.freedesktop.Notifications.Error.Refused"));
  show("refused", LocalNotificationChannel::serverPush);
  QStringList lines = log.linesOf(QStringLiteral("local_notifier"));
  ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("error show on server_push failed: ")));
  EXPECT_TRUE(lines[0].contains(QStringLiteral("Refused")));

  // A server that will not name its capabilities still gets the notice, its body
  // escaped as for a server that reads markup.
  server.failCapabilities(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
  // The fixture's notifier already ran init() in SetUp, before the failure was set, so this step
  // needs a new one.
  auto another = std::make_unique<PlatformLocalNotifier>([this] { return clientBus_; });
  test::runTask(another->init());
  // Comparing with the count before makes the check independent of whether the refused call was
  // recorded.
  const std::size_t before = server.calls().size();
  test::runTask(another->show(QStringLiteral("t"), QStringLiteral("a & b"), LocalNotificationChannel::offlineSync));
  ASSERT_EQ(server.calls().size(), before + 1);
  EXPECT_EQ(server.calls().back().body, QStringLiteral("a &amp; b"));
  EXPECT_EQ(log.linesOf(QStringLiteral("local_notifier")).size(), 1);

  // No server on the bus: the fallback, not a hang.
  server.stop();
  show("nobody", LocalNotificationChannel::phoneBackupResults);
  lines = log.linesOf(QStringLiteral("local_notifier"));
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("error show on backup_results failed: ")));

  // No bus at all: init and show each leave one line.
  PlatformLocalNotifier busless([] { return std::optional<QDBusConnection>(); });
  test::runTask(busless.init());
  test::runTask(busless.show(QStringLiteral("t"), QStringLiteral("b"), LocalNotificationChannel::offlineSync));
  lines = log.linesOf(QStringLiteral("local_notifier"));
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[2], QStringLiteral("error init failed: no session bus"));
  EXPECT_EQ(lines[3], QStringLiteral("error show on offline_sync failed: no session bus"));
}

}  // namespace
}  // namespace lk
