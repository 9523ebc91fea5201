/*
 * Runs the repository against a fake NAS over a real HttpClient, with a virtual clock, and checks
 * paging, JSON reading, read marks and errors. Tests either fill the fake's item list or replace a
 * reply body outright, then run one task at a time to its end. The last test goes through
 * NotificationsModule instead, to see when a repository is reused or rebuilt.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"
#include "fakes/fake_nas.h"
#include "fakes/notification_routes.h"
#include "features/notifications/notifications_module.h"
#include "features/notifications/notifications_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

using fakes::notificationItem;

// The offset written in the text decides the time zone; the expected values here end in Z and so
// are UTC.
QDateTime utc(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

class HistoryAtTheNas : public ::testing::Test {
protected:
  void SetUp() override {
    fakes::installNotificationRoutes(nas);
    const auto user = nas.addUser("owner@example.test", "Owner", "owner");
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
    repository = std::make_shared<NotificationsRepository>(client, QStringLiteral("nas-1"), timers);
  }
  void TearDown() override { client->close(); }

  fakes::NotificationHistoryState& history() { return fakes::notificationHistory(nas); }
  void setRaw(const std::string& body) {
    // The fake's state is changed under its mutex, which is released on return, before the caller
    // runs a request.
    std::lock_guard lock(history().mutex);
    history().rawHistory = body;
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    // An exception that ends the task comes out of this call, which the EXPECT_THROW checks and
    // the try blocks below rely on.
    return test::runTaskVirtual(std::move(task), timers);
  }

  // Declared first and so destroyed last: the repository keeps a reference to it. The fixed start
  // makes now() predictable.
  test::VirtualTimerSource timers{QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC)};
  fakes::FakeNas nas;
  // The repository has only a weak reference, so this member is what keeps the client available
  // during a test.
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<NotificationsRepository> repository;
};

TEST_F(HistoryAtTheNas, PagesCountFromOneAndAreFullAtExactlyTwenty) {
  {
    std::lock_guard lock(history().mutex);
    // 59 items split into 20, 20 and 19, so page three is one short of full and page four is
    // empty.
    for (int i = 0; i < 59; ++i)
      history().items.push_back(notificationItem("h" + std::to_string(i), "s", "b", "2026-02-01T10:00:00Z"));
  }
  const NotificationHistoryPage first = run(repository->listHistory(1));
  const NotificationHistoryPage third = run(repository->listHistory(3));
  const NotificationHistoryPage fourth = run(repository->listHistory(4));
  EXPECT_EQ(first.items.size(), 20);
  EXPECT_TRUE(first.hasMore);
  EXPECT_EQ(first.items[0].id, QStringLiteral("h0"));
  EXPECT_EQ(third.items.size(), 19);
  EXPECT_FALSE(third.hasMore);
  EXPECT_TRUE(fourth.items.isEmpty());
  EXPECT_FALSE(fourth.hasMore);
  // Page numbers reach the NAS unchanged, and reading a page triggers no request for a further
  // one.
  EXPECT_EQ(history().pagesAsked, (std::vector<int>{1, 3, 4}));
  for (const AppNotification& n : first.items) {
    EXPECT_TRUE(n.fromServer);
    // The id is the one given to the repository's constructor in SetUp; the stored items are made
    // without it.
    EXPECT_EQ(n.nasId, QStringLiteral("nas-1"));
  }
  // A NAS whose pages are larger: 21 items is no full page.
  {
    std::lock_guard lock(history().mutex);
    // With 59 items, 38 would still follow this page, yet hasMore is false: it depends on the page
    // having exactly 20 items, not on at least 20 or on what the NAS has left.
    history().pageSize = 21;
  }
  EXPECT_FALSE(run(repository->listHistory(1)).hasMore);
}

// One item in a page of its own, as the NAS sends it; what it becomes, or that the
// page fails.
TEST_F(HistoryAtTheNas, EachKeyIsReadAsTabledAndAWrongTypeFailsThePage) {
  // The clock is virtual, so real time spent on the requests does not shift it and the fallback
  // dates can be compared exactly.
  const QDateTime now = timers.now();
  struct Case {
    const char* item;
    std::function<void(const AppNotification&)> check;  // empty: the page fails
  };
  // Any read_at other than null marks the row read, even false or an empty string. A created_at
  // string that cannot be parsed falls back to now, while a number fails the page. 06:05:06+02:00
  // equals 04:05:06 UTC, and a time without an offset is local. Names in event_type and dest match
  // by exact case; an unknown dest string becomes notifications, but a dest that is not a string
  // gives none, unlike action, where a wrong type fails the page.
  const Case cases[] = {
      {R"({"id":"a","read_at":false})", [](const auto& n) { EXPECT_TRUE(n.read); }},
      {R"({"id":"a","read_at":""})", [](const auto& n) { EXPECT_TRUE(n.read); }},
      {R"({"id":"a","read_at":null})", [](const auto& n) { EXPECT_FALSE(n.read); }},
      {R"({"id":"a"})",
       [&](const auto& n) {
         EXPECT_FALSE(n.read);
         EXPECT_EQ(n.subject, QString());
         EXPECT_EQ(n.body, QString());
         EXPECT_EQ(n.createdAt, now);
         EXPECT_EQ(n.tone, AppStatusTone::info);
         EXPECT_FALSE(n.action || n.dest);
       }},
      {R"({"id":"a","subject":null,"body":null,"data":null})",
       [](const auto& n) { EXPECT_TRUE(n.subject.isEmpty() && n.body.isEmpty() && !n.dest); }},
      {R"({"id":"a","created_at":"yesterday"})", [&](const auto& n) { EXPECT_EQ(n.createdAt, now); }},
      {R"({"id":"a","created_at":"2026-02-03T04:05:06.789Z"})",
       [](const auto& n) { EXPECT_EQ(n.createdAt, utc("2026-02-03T04:05:06.789Z")); }},
      {R"({"id":"a","created_at":"2026-02-03T06:05:06+02:00"})",
       [](const auto& n) { EXPECT_EQ(n.createdAt, utc("2026-02-03T04:05:06.000Z")); }},
      {R"({"id":"a","created_at":"2026-02-03T04:05:06"})",
       [](const auto& n) { EXPECT_EQ(n.createdAt, QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::LocalTime)); }},
      {R"({"id":"a","event_type":"security"})", [](const auto& n) { EXPECT_EQ(n.tone, AppStatusTone::danger); }},
      {R"({"id":"a","event_type":"Security"})", [](const auto& n) { EXPECT_EQ(n.tone, AppStatusTone::info); }},
      {R"({"id":"a","event_type":"storage_warning"})",
       [](const auto& n) { EXPECT_EQ(n.tone, AppStatusTone::warning); }},
      {R"({"id":"a","event_type":"backup_result"})", [](const auto& n) { EXPECT_EQ(n.tone, AppStatusTone::success); }},
      {R"({"id":"a","data":{"dest":"disk_health","action":"lock_account"}})",
       [](const auto& n) {
         EXPECT_EQ(n.dest, PushDest::diskHealth);
         EXPECT_EQ(n.action, QStringLiteral("lock_account"));
       }},
      {R"({"id":"a","data":{"dest":"diskHealth"}})", [](const auto& n) { EXPECT_EQ(n.dest, PushDest::notifications); }},
      {R"({"id":"a","data":{"dest":"DISK_HEALTH"}})",
       [](const auto& n) { EXPECT_EQ(n.dest, PushDest::notifications); }},
      {R"({"id":"a","data":{"dest":""}})", [](const auto& n) { EXPECT_EQ(n.dest, PushDest::notifications); }},
      {R"({"id":"a","data":{"dest":7}})", [](const auto& n) { EXPECT_FALSE(n.dest.has_value()); }},
      {R"({"id":"a","data":{"dest":"shared_with_me"}})",
       [](const auto& n) { EXPECT_EQ(n.dest, PushDest::sharedWithMe); }},
      {R"({"id":"a","subject":3})", {}},
      {R"({"id":7})", {}},
      {R"({"subject":"no id"})", {}},
      {R"({"id":"a","data":[]})", {}},
      {R"({"id":"a","data":{"action":1}})", {}},
      {R"({"id":"a","created_at":17})", {}},
      {R"("a")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    // A good item first: a bad one fails the whole page, not only itself.
    setRaw(std::string(R"({"items":[{"id":"good"},)") + c.item + "]}");
    // A std::function made from {} is empty and tests false, which marks the rows that must fail.
    if (!c.check) {
      EXPECT_THROW(run(repository->listHistory(1)), JsonFormatError);
      continue;
    }
    const NotificationHistoryPage page = run(repository->listHistory(1));
    // ASSERT stops the test here, so the index below cannot run past a shorter list.
    ASSERT_EQ(page.items.size(), 2);
    // Index 0 is the good item put in front; index 1 is the one under test.
    c.check(page.items[1]);
  }
  // The envelope is checked as well: a top-level array, or items that are not an array, fail the
  // page.
  for (const char* body : {R"([])", R"({"items":{}})", R"({"items":"x"})"}) {
    SCOPED_TRACE(body);
    setRaw(body);
    EXPECT_THROW(run(repository->listHistory(1)), JsonFormatError);
  }
  // Missing or null items count as an empty page, not as an error.
  for (const char* body : {R"({})", R"({"items":null})"}) {
    setRaw(body);
    EXPECT_TRUE(run(repository->listHistory(1)).items.isEmpty());
  }
}

TEST_F(HistoryAtTheNas, UnreadCountAndReadMarks) {
  struct Case {
    const char* body;
    std::optional<qint64> count;  // none: fails
  };
  // A missing or null count reads as 0, but a number sent as a string is refused, not converted.
  for (const Case& c : {Case{R"({})", 0}, Case{R"({"count":null})", 0}, Case{R"({"count":12})", 12},
                        Case{R"([])", std::nullopt}, Case{R"({"count":"3"})", std::nullopt}}) {
    SCOPED_TRACE(c.body);
    {
      std::lock_guard lock(history().mutex);
      history().rawUnreadCount = c.body;
    }
    if (c.count)
      EXPECT_EQ(run(repository->unreadCount()), *c.count);
    else
      EXPECT_THROW(run(repository->unreadCount()), JsonFormatError);
  }
  run(repository->markRead(QStringLiteral("h1")));
  run(repository->markAllRead());
  ASSERT_EQ(history().readBodies.size(), 2u);
  // The whole body is compared, so an additional key would fail the test too.
  EXPECT_EQ(history().readBodies[0], nlohmann::json({{"id", "h1"}}));
  EXPECT_EQ(history().readBodies[1], nlohmann::json({{"all", true}}));
}

TEST_F(HistoryAtTheNas, NasErrorsAndNoClientAreApiExceptions) {
  // The error_code and message of the reply body are expected back in the exception, rather than a
  // text built from status 503.
  nas.server().setFault("GET", "/api/v1/notifications",
                        {.status = 503, .body = R"({"error_code":"UNAVAILABLE_BUSY","message":"Busy now"})"});
  try {
    run(repository->listHistory(1));
    // FAIL() records the failure and returns from the test; by default it throws nothing, so the
    // catch below does not hide it.
    FAIL() << "no failure";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("UNAVAILABLE_BUSY"));
    EXPECT_EQ(e.message(), QStringLiteral("Busy now"));
  }
  // An empty weak_ptr locks to null, just as one whose client is gone, so client() throws before
  // anything is sent.
  NotificationsRepository orphan(std::weak_ptr<HttpClient>(), std::nullopt, timers);
  try {
    run(orphan.unreadCount());
    FAIL() << "no failure";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QString::fromLatin1(api_codes::kNotConnected));
  }
}

// The module makes a new repository for every new main client, with the device id
// active at that moment; items read before keep the id they were read with.
TEST_F(HistoryAtTheNas, ANewMainClientGivesItemsTheNewNasId) {
  {
    std::lock_guard lock(history().mutex);
    history().items.push_back(notificationItem("h0", "s", "b", "2026-02-01T10:00:00Z"));
  }
  // The lambdas below capture active and deviceId by reference, so assigning to these variables is
  // how the test switches NAS.
  std::shared_ptr<HttpClient> active = client;
  QString deviceId = QStringLiteral("nas-a");
  // The dependencies left out stay empty, so the module registers no sink, watches no user and
  // starts no user check.
  NotificationsModule module(NotificationsDeps{
      .timers = &timers,
      .mainClient = [&] { return active; },
      .activeDeviceId = [&]() -> std::optional<QString> { return deviceId; },
  });
  const NotificationHistoryPage before = run(module.notificationsRepository()->listHistory(1));
  // Changing the device id alone has no effect: the module compares clients and reads the id only
  // when it builds a repository.
  deviceId = QStringLiteral("nas-b");
  EXPECT_EQ(run(module.notificationsRepository()->listHistory(1)).items[0].nasId, QStringLiteral("nas-a"))
      << "the same client keeps its repository";
  const auto user = nas.addUser("second@example.test");
  // The fixture still holds the first client, so the new one has a different address and the
  // module's pointer comparison sees a replacement.
  active = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
  const NotificationHistoryPage after = run(module.notificationsRepository()->listHistory(1));
  // Items carry their own id from the time of parsing, so the rebuilt repository does not alter a
  // page already read.
  EXPECT_EQ(before.items[0].nasId, QStringLiteral("nas-a"));
  EXPECT_EQ(after.items[0].nasId, QStringLiteral("nas-b"));
  // TearDown closes only the fixture's client, so this second one is closed here, before its
  // reference is dropped.
  active->close();
  active = nullptr;
  // Without a client the module returns null at once, even though it still holds the repository
  // made last.
  EXPECT_EQ(module.notificationsRepository(), nullptr);
}

}  // namespace
}  // namespace lk
