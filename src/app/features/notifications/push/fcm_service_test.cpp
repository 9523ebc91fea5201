/*
 * Drives FcmService with a scripted push SDK, a fake NAS that records push-token requests, a
 * recording notifier and virtual time. The fixture's make() wires these into a service and starts
 * it listening. A test then either runs one of the service's tasks to its end or emits an SDK
 * signal, and reads the outcome from the request count, the recorded bodies, the shown
 * notifications and the appended rows. Work started by a signal is not awaited by the emit, so it
 * needs drained events or a wait before it is checked.
 */
#include "features/notifications/push/fcm_service.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/bugreport/bug_report_test_log.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/push_token_routes.h"
#include "support/nas_test_client.h"
#include "support/recording_local_notifier.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// A push SDK on a phone: a scripted token, counted calls, messages sent by the test.
class ScriptedMessaging final : public FcmMessaging {
public:
  // The count goes up before the throw, so failed reads count too. The throw happens inside the
  // coroutine and reaches whoever awaits the task.
  QCoro::Task<std::optional<QString>> getToken() override {
    ++tokenReads;
    if (failToken) throw std::runtime_error("token service down");
    co_return std::optional<QString>(token);
  }
  QCoro::Task<void> requestPermission() override {
    ++permissionAsks;
    co_return;
  }

  // Three cases matter: a text, a present but null QString, and no value at all. The last two both
  // have to count as having no token.
  std::optional<QString> token = QStringLiteral("t");
  bool failToken = false;
  int tokenReads = 0;
  int permissionAsks = 0;
};

FcmPlatform phone(bool iOS = false) {
  FcmPlatform p;
  p.isDesktop = false;
  p.isIOS = iOS;
  return p;
}

// The lambda captures the flag by value, so the platform can be copied into a case table and used
// after this function has returned.
FcmPlatform web(bool secure, QString key) {
  FcmPlatform p;
  p.isDesktop = false;
  p.isWeb = true;
  p.secureContext = [secure] { return secure; };
  p.vapidKey = std::move(key);
  return p;
}

class FcmServiceTest : public ::testing::Test {
protected:
  // The routes and the user have to exist before the client is made, because the client carries
  // the access token of that user's sign-in. The wall clock gets a fixed time with 250 ms in it,
  // so ids and times derived from it are exact and keep a part below the second.
  FcmServiceTest() {
    fk::installPushTokenRoutes(nas_);
    const auto user = nas_.addUser("me@example.test", "Me", "member");
    userId_ = user.id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(user.id).accessToken, timers_);
    timers_.setWallClock(QDateTime(QDate(2026, 12, 28), QTime(13, 0, 0, 250), Qt::UTC));
  }
  // The service goes first, because its callbacks capture this fixture and it holds plain pointers
  // to the messaging and the timers. Draining last lets queued work finish while the members it
  // may touch are still alive.
  ~FcmServiceTest() override {
    service_.reset();
    client_->close();
    test::drainEvents();
  }

  // A second call destroys the previous service before the new one listens, so a reference from an
  // earlier call must not be used afterwards. The SDK, NAS, notifier and rows stay the same, and
  // what they recorded carries over from one service to the next.
  FcmService& make(FcmPlatform platform) {
    FcmServiceDeps deps;
    deps.messaging = &messaging_;
    deps.timers = &timers_;
    deps.platform = std::move(platform);
    deps.mainClient = [this] { return client_; };
    deps.notifier = [this]() -> LocalNotifier* { return &notifier_; };
    deps.append = [this](AppNotification n) { rows_.push_back(std::move(n)); };
    service_ = std::make_unique<FcmService>(std::move(deps));
    service_->listen();
    return *service_;
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  // Returns a copy made under the lock, so a test can look at the bodies while the fake server may
  // still be adding to them.
  std::vector<std::string> bodies() {
    fk::PushTokenState& st = fk::pushTokenState(nas_);
    std::lock_guard lock(st.mutex);
    return st.bodies;
  }
  int posts() { return nas_.server().requestCount("POST", "/api/v1/notifications/push-token"); }

  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::string userId_;
  std::shared_ptr<HttpClient> client_;
  ScriptedMessaging messaging_;
  test::RecordingLocalNotifier notifier_;
  std::vector<AppNotification> rows_;
  std::unique_ptr<FcmService> service_;
};

// A default FcmPlatform is a desktop. The tasks still complete there, and the signals are emitted
// to show that nothing is subscribed to them.
TEST_F(FcmServiceTest, TheDesktopSendsNothingAndNeverAsksTheSdk) {
  FcmService& service = make(FcmPlatform{});
  EXPECT_FALSE(service.platformSupported());
  EXPECT_FALSE(service.listening());
  run(service.registerOnLogin());
  EXPECT_EQ(run(service.currentTokenForLogout()), std::nullopt);
  emit messaging_.tokenRefreshed(QStringLiteral("fresh"));
  emit messaging_.foregroundMessage(
      FcmRemoteMessage{QStringLiteral("m"), QStringLiteral("T"), QStringLiteral("B"), {}});
  test::drainEvents();
  EXPECT_EQ(posts(), 0);
  // Neither counter can go below zero, so a sum of 0 means that both are 0.
  EXPECT_EQ(messaging_.tokenReads + messaging_.permissionAsks, 0);
  EXPECT_TRUE(notifier_.shown.empty());
  EXPECT_TRUE(rows_.empty());
}

TEST_F(FcmServiceTest, RegistrationPostsTheTokenWhereThePlatformSupportsPush) {
  struct Case {
    const char* label;
    FcmPlatform platform;
    const char* body;  // none: unsupported
  };
  const Case cases[] = {
      {"android", phone(), R"({"token":"t","platform":"android"})"},
      {"ios", phone(true), R"({"token":"t","platform":"ios"})"},
      {"web in a secure context with a key", web(true, QStringLiteral("k")), R"({"token":"t","platform":"web"})"},
      {"web with an empty key", web(true, QString()), nullptr},
      {"web outside a secure context", web(false, QStringLiteral("k")), nullptr},
  };
  // One fake NAS serves all the cases, so the bodies add up: 1, 2 and 3 after the supported
  // platforms, then still 3 after the two unsupported ones.
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The scripted SDK is shared as well. Its count starts again here, so exactly one ask per
    // supported case can be expected.
    messaging_.permissionAsks = 0;
    FcmService& service = make(c.platform);
    EXPECT_EQ(service.listening(), c.body != nullptr);
    run(service.registerOnLogin());
    const std::vector<std::string> seen = bodies();
    if (!c.body) {
      EXPECT_EQ(seen.size(), sent);
      EXPECT_EQ(messaging_.permissionAsks, 0);
      EXPECT_EQ(run(service.currentTokenForLogout()), std::nullopt);
      continue;
    }
    // An assertion that stops the test, since back() on an empty list would be undefined. It also
    // raises the expected total for the cases that follow.
    ASSERT_EQ(seen.size(), ++sent);
    EXPECT_EQ(seen.back(), c.body);
    EXPECT_EQ(messaging_.permissionAsks, 1);
    EXPECT_EQ(service.lastToken(), QStringLiteral("t"));
  }
}

TEST_F(FcmServiceTest, NoTokenSendsNothingAndFailuresLogOneLine) {
  test::InstalledBugReport log;
  FcmService& service = make(phone());
  // A null text and then no value: both end the registration before any request, and neither is
  // logged as a failure.
  messaging_.token = QString();
  run(service.registerOnLogin());
  messaging_.token.reset();
  run(service.registerOnLogin());
  EXPECT_EQ(posts(), 0);
  EXPECT_TRUE(log.linesOf(QStringLiteral("fcm")).isEmpty());

  // The exception from the SDK ends up as one log line, with its message after the name of the
  // step.
  messaging_.failToken = true;
  run(service.registerOnLogin());
  QStringList lines = log.linesOf(QStringLiteral("fcm"));
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0], QStringLiteral("error registerOnLogin failed: token service down"));

  messaging_.failToken = false;
  messaging_.token = QStringLiteral("t");
  // The token has to be readable again for the request to be reached at all. The fault is set for
  // one answer, and its message must turn up in the second line; the log keeps the first line, so
  // the new one is at index 1.
  nas_.server().setFault("POST", "/api/v1/notifications/push-token",
                         fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL","message":"boom"})", .times = 1});
  run(service.registerOnLogin());
  lines = log.linesOf(QStringLiteral("fcm"));
  ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("error push-token registration failed: "))) << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral("boom"))) << lines[1].toStdString();
}

TEST_F(FcmServiceTest, LogoutTokenIsTheLastKnownElseTheSdksElseNone) {
  FcmService& service = make(phone());
  // Nothing has been registered or refreshed yet, so the SDK is asked.
  EXPECT_EQ(run(service.currentTokenForLogout()), QStringLiteral("t"));
  EXPECT_EQ(messaging_.tokenReads, 1);
  messaging_.failToken = true;
  // None here also shows that the "t" from the call before was not kept: asking for a logout token
  // does not make it the last known one.
  EXPECT_EQ(run(service.currentTokenForLogout()), std::nullopt);

  // A refresh is kept and posted; logout then gives it without asking.
  emit messaging_.tokenRefreshed(QStringLiteral("fresh"));
  ASSERT_TRUE(test::waitUntil([&] { return bodies().size() == 1; }));
  EXPECT_EQ(bodies().back(), R"({"token":"fresh","platform":"android"})");
  // failToken is still set, so a read now would give none. "fresh" can only come from the token
  // kept at the refresh, and the unchanged count confirms it.
  const int reads = messaging_.tokenReads;
  EXPECT_EQ(run(service.currentTokenForLogout()), QStringLiteral("fresh"));
  EXPECT_EQ(messaging_.tokenReads, reads);
  // listen() again subscribes no second time.
  service.listen();
  emit messaging_.tokenRefreshed(QStringLiteral("again"));
  ASSERT_TRUE(test::waitUntil([&] { return bodies().size() == 2; }));
  // The wait ends at the second body. Draining gives a doubled subscription the chance to post a
  // third one before the count is checked again.
  test::drainEvents();
  EXPECT_EQ(bodies().size(), 2u);
  // After dispose() the service still exists but no longer reacts to the SDK's signals.
  service.dispose();
  emit messaging_.tokenRefreshed(QStringLiteral("late"));
  test::drainEvents();
  EXPECT_EQ(bodies().size(), 2u);
}

TEST_F(FcmServiceTest, ForegroundMessagesBecomeANotificationThenARow) {
  struct Case {
    const char* label;
    FcmRemoteMessage message;
    bool shown;
    const char* route;
    QString id;
    std::optional<QString> nasId;
    PushDest dest;
  };
  // Without a message id the row's id is "fcm-" and the wall clock in microseconds: at the
  // fixture's time, 1798462800250 ms, that is "fcm-1798462800250000". It can be worked out ahead
  // of the loop because no case moves the virtual clock.
  const QString micros = QStringLiteral("fcm-") + QString::number(timers_.now().toMSecsSinceEpoch() * 1000);
  const Case cases[] = {
      {"neither title nor body", {QStringLiteral("m0"), std::nullopt, QString(), {}}, false, "", {}, {}, {}},
      {"title only, no data",
       {QStringLiteral("m1"), QStringLiteral("Disk full"), std::nullopt, {}},
       true,
       "push:notifications:",
       QStringLiteral("m1"),
       std::nullopt,
       PushDest::notifications},
      {"a NAS id with colons",
       {QStringLiteral("m2"),
        QStringLiteral("T"),
        QStringLiteral("B"),
        {{"dest", QStringLiteral("drives")}, {"nas", QStringLiteral("a:b")}}},
       true,
       "push:drives:a:b",
       QStringLiteral("m2"),
       QStringLiteral("a:b"),
       PushDest::drives},
      {"no message id",
       {std::nullopt, QString(), QStringLiteral("Body"), {{"dest", QStringLiteral("sync")}}},
       true,
       "push:sync:",
       micros,
       std::nullopt,
       PushDest::sync},
  };
  make(phone());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // One service handles all the messages, so what the previous case left is cleared before the
    // next signal.
    notifier_.shown.clear();
    rows_.clear();
    emit messaging_.foregroundMessage(c.message);
    test::drainEvents();
    ASSERT_EQ(notifier_.shown.size(), c.shown ? 1u : 0u);
    ASSERT_EQ(rows_.size(), c.shown ? 1u : 0u);
    // A message with neither title nor body must leave no trace. Stopping here also keeps front()
    // off the empty lists.
    if (!c.shown) continue;
    const auto& shown = notifier_.shown.front();
    // A missing title or body is shown as an empty text, not as a reason to drop the message, as
    // long as the other one has something in it.
    EXPECT_EQ(shown.title, c.message.title.value_or(QString()));
    EXPECT_EQ(shown.body, c.message.body.value_or(QString()));
    EXPECT_EQ(shown.channel, LocalNotificationChannel::serverPush);
    EXPECT_EQ(shown.route, QString::fromUtf8(c.route));
    const AppNotification& row = rows_.front();
    EXPECT_EQ(row.id, c.id);
    EXPECT_EQ(row.subject, shown.title);
    EXPECT_EQ(row.body, shown.body);
    // An exact match is possible because virtual time stands still between the signal and this
    // check.
    EXPECT_EQ(row.createdAt, timers_.now());
    EXPECT_EQ(row.tone, AppStatusTone::info);
    EXPECT_FALSE(row.read);
    EXPECT_FALSE(row.fromServer);
    EXPECT_EQ(row.nasId, c.nasId);
    EXPECT_EQ(row.dest, c.dest);
    EXPECT_EQ(row.action, std::nullopt);
  }
}

// The row waits for the notification to be shown.
class SlowNotifier final : public LocalNotifier {
public:
  explicit SlowNotifier(TimerSource& timers) : timers_(timers) {}
  QCoro::Task<void> show(QString, QString, LocalNotificationChannel, std::optional<QString>) override {
    // The count goes up only after the sleep, so it tells finished notifications from those merely
    // started.
    co_await timers_.sleep(1000);
    ++shown;
  }
  TimerSource& timers_;
  int shown = 0;
};

// The dependencies are put together by hand because make() always wires in the recording notifier.
// Slow and the list are locals that service_ outlives, so the message has to be fully handled
// before the test returns.
TEST_F(FcmServiceTest, TheRowFollowsTheShownNotification) {
  SlowNotifier slow(timers_);
  FcmServiceDeps deps;
  deps.messaging = &messaging_;
  deps.timers = &timers_;
  deps.platform = phone();
  deps.mainClient = [this] { return client_; };
  deps.notifier = [&slow]() -> LocalNotifier* { return &slow; };
  std::vector<int> shownAtAppend;
  deps.append = [&](AppNotification) { shownAtAppend.push_back(slow.shown); };
  service_ = std::make_unique<FcmService>(std::move(deps));
  service_->listen();
  emit messaging_.foregroundMessage(FcmRemoteMessage{QStringLiteral("m"), QStringLiteral("T"), {}, {}});
  test::drainEvents();
  // The notification is still in its 1000 ms sleep, and draining events does not move virtual
  // time, so there must be no row yet.
  EXPECT_TRUE(shownAtAppend.empty());
  timers_.advance(1000);
  test::drainEvents();
  // One entry with the value 1: the row was appended once, and the notification had already been
  // counted as shown.
  EXPECT_EQ(shownAtAppend, std::vector<int>{1});
}

}  // namespace
}  // namespace lk
