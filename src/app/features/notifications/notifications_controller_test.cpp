/*
 * Tests the notification list against a fake NAS reached through the real client and repository,
 * with a virtual clock. They cover merging and sorting of pages, rows made from events, read
 * marks, error texts and overlapping loads. Held requests let a test place a reload or sign-out
 * exactly between a question and its answer. The stream test sends events all the way from the
 * fake NAS to the list, and the last test goes through the module to check that a user change
 * leaves nothing behind.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include <memory>

#include "core/api/api_exception.h"
#include "core/api/fixed_realtime_token_test_fake.h"
#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_events.h"
#include "core/api/realtime_signals.h"
#include "core/api/sse_client.h"
#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"
#include "fakes/events_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/notification_routes.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_module.h"
#include "features/notifications/notifications_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

using fakes::notificationItem;

QJsonObject event(const char* json) { return json_read::parseObject(json).value(); }

// The texts used here end in Z, so the result is UTC and doesn't depend on the machine's time
// zone.
QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

// fromServer keeps its default; the tests rely on such a row counting as client-made, which
// survives a reload and sends no read mark.
AppNotification clientMade(QString id, QString subject, QString body, const char* iso, bool read = false) {
  AppNotification n;
  n.id = std::move(id);
  n.subject = std::move(subject);
  n.body = std::move(body);
  n.createdAt = at(iso);
  n.read = read;
  return n;
}

QStringList idsOf(const NotificationsState& s) {
  QStringList ids;
  for (const AppNotification& n : s.items) ids << n.id;
  return ids;
}

// Gives a test its own fake NAS with a signed-in owner and a controller that asks for the
// repository at each call.
class NotificationList : public ::testing::Test {
protected:
  void SetUp() override {
    fakes::installNotificationRoutes(nas);
    fakes::installEventRoutes(nas);
    const auto user = nas.addUser("owner@example.test", "Owner", "owner");
    token = nas.signIn(user.id).accessToken;
    client = test::nasTestClient(nas.baseUrl(), token, timers);
    repository = std::make_shared<NotificationsRepository>(client, QStringLiteral("nas-1"), timers);
    controller = std::make_unique<NotificationsController>([this] { return repository; }, timers);
  }
  void TearDown() override {
    // The controller goes first, and its TaskScope with it, before the client that its loads use
    // is closed.
    controller.reset();
    client->close();
  }

  fakes::NotificationHistoryState& history() { return fakes::notificationHistory(nas); }
  void addHistory(const std::string& id, const std::string& subject, const std::string& body, const std::string& iso,
                  const std::string& readAt = {}) {
    // Changed under the mutex, since the routes of the fake NAS work on the same state.
    std::lock_guard lock(history().mutex);
    history().items.push_back(notificationItem(id, subject, body, iso, "drive_alert", readAt));
  }
  void run(QCoro::Task<void> task) { test::runTaskVirtual(std::move(task), timers); }
  const NotificationsState& state() const { return controller->state(); }

  // Declared before the controller, which keeps a reference to it, and so destroyed after it.
  test::VirtualTimerSource timers{QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC)};
  fakes::FakeNas nas;
  std::string token;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<NotificationsRepository> repository;
  std::unique_ptr<NotificationsController> controller;
};

TEST_F(NotificationList, AReloadKeepsClientMadeRowsAndSortsTheNewPageInNewestFirst) {
  {
    std::lock_guard lock(history().mutex);
    // Room for all 30 items on one page, so a single load brings the whole history and hasMore
    // ends up false.
    history().pageSize = 30;
  }
  // 7 and 30 have no common factor, so i * 7 % 30 gives each minute once: 0, 7, 14, 21, 28, 5 and
  // so on.
  for (int i = 0; i < 30; ++i) {
    // Minutes 0..29 past ten, in shuffled order.
    const int minute = (i * 7) % 30;
    addHistory("h" + std::to_string(minute), "NAS", "item " + std::to_string(minute),
               QStringLiteral("2026-02-01T10:%1:00Z").arg(minute, 2, 10, QLatin1Char('0')).toStdString());
  }
  // 10:14:30 lies between two NAS items and 11:00 after the last, so the sort has to place one row
  // inside the page and one on top.
  controller->append(clientMade("c-old", "Mine", "old", "2026-02-01T10:14:30Z"));
  controller->append(clientMade("c-new", "Mine", "new", "2026-02-01T11:00:00Z"));
  run(controller->loadInitial());
  ASSERT_EQ(state().items.size(), 32);
  // A second reload: the NAS rows go while it runs, the client's stay.
  std::vector<NotificationsState> seen;
  QObject::connect(controller.get(), &NotificationsController::stateChanged, [&] { seen.push_back(state()); });
  run(controller->loadInitial());
  // At least two: the state published before the requests go out, and the merged one.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(idsOf(seen.front()), (QStringList{"c-new", "c-old"}));
  EXPECT_TRUE(seen.front().isLoading);
  EXPECT_EQ(seen.front().page, 0);
  const NotificationsState& done = state();
  ASSERT_EQ(done.items.size(), 32);
  EXPECT_EQ(done.items[0].id, QStringLiteral("c-new"));
  for (qsizetype i = 1; i < done.items.size(); ++i) EXPECT_GE(done.items[i - 1].createdAt, done.items[i].createdAt);
  // c-new takes index 0 and minutes 29 down to 15 fill 1 to 15, which leaves 16 for c-old.
  EXPECT_EQ(done.items[16].id, QStringLiteral("c-old")) << "between 10:15 and 10:14";
  // The NAS's own count; the two client-made rows, unread as well, are not in it.
  EXPECT_EQ(done.unread, 30);
  EXPECT_EQ(done.page, 1);
  EXPECT_FALSE(done.hasMore || done.isLoading || done.error);
}

TEST_F(NotificationList, APageItemIsTakenUnlessItsIdOrItsTwoMinuteKeyIsListed) {
  // 12:00:00 UTC is a period boundary (a multiple of 120,000 ms since the epoch).
  controller->append(clientMade("n0", "Alert", "Disk hot", "2026-02-01T12:00:10Z"));
  controller->append(clientMade("n1", "Alert", "Fan", "2026-02-01T12:01:45Z"));
  addHistory("same-period", "Alert", "Disk hot", "2026-02-01T12:01:40Z");  // 90 s later, same period
  addHistory("next-period", "Alert", "Fan", "2026-02-01T12:02:15Z");       // 30 s later, next period
  addHistory("n0", "Other", "text", "2026-02-01T09:00:00Z");               // the id of a listed row
  addHistory("twin", "Twin", "one page", "2026-02-01T08:00:00Z");
  addHistory("twin-2", "Twin", "one page", "2026-02-01T08:00:00Z");  // equal items of one page
  run(controller->loadInitial());
  // "same-period" falls to the text key of n0 and the NAS's "n0" to its id. The twins are compared
  // with the rows listed before the page, not with each other, so both stay. The rest is in order
  // of time.
  EXPECT_EQ(idsOf(state()), (QStringList{"next-period", "n1", "n0", "twin", "twin-2"}));
}

TEST_F(NotificationList, AppendCutsToAHundredAndOnlyThere) {
  {
    std::lock_guard lock(history().mutex);
    // Makes all 20 history items arrive with one load.
    history().pageSize = 20;
  }
  for (int i = 0; i < 100; ++i)
    controller->append(clientMade("c" + QString::number(i), "s", QString::number(i), "2026-02-01T12:00:00Z"));
  EXPECT_EQ(state().items.size(), 100);
  EXPECT_EQ(state().unread, 100);
  for (int i = 0; i < 20; ++i) addHistory("h" + std::to_string(i), "h", std::to_string(i), "2026-01-01T00:00:00Z");
  // The January items are older than the client-made rows and sort in below them, where the later
  // cut will hit them.
  run(controller->loadInitial());
  EXPECT_EQ(state().items.size(), 120) << "paging is not cut";
  controller->append(clientMade("top", "new", "row", "2026-02-02T00:00:00Z"));
  // Of 121 rows the new one and the first 99 client-made ones are left; the NAS's 20 are gone.
  ASSERT_EQ(state().items.size(), 100);
  EXPECT_EQ(state().items.front().id, QStringLiteral("top"));
  // The load replaced the 100 counted locally by the NAS's 20, and the append made it 21.
  EXPECT_EQ(state().unread, 21);
}

TEST_F(NotificationList, EventsBecomeRowsAsTabled) {
  struct Case {
    const char* json;
    const char* subject;  // nullptr: no row
    const char* body;
    AppStatusTone tone;
  };
  const Case cases[] = {
      {R"({"type":"file:created","data":{"name":"a.txt"}})", "New file", "a.txt \u2014 added", AppStatusTone::info},
      {R"({"type":"file:created","data":{"new_name":"b.txt","name":"a.txt"}})", "New file", "b.txt \u2014 added",
       AppStatusTone::info},
      {R"({"type":"file:created"})", "New file", "New file", AppStatusTone::info},
      {R"({"type":"file:renamed","data":{"new_name":"c"}})", "File renamed", "c \u2014 renamed", AppStatusTone::info},
      {R"({"type":"file:moved","data":{"name":"d"}})", "File moved", "d \u2014 moved", AppStatusTone::info},
      {R"({"type":"file:deleted","data":{"name":"e"}})", "File deleted", "e \u2014 deleted", AppStatusTone::info},
      {R"({"type":"file:chmod","data":{"name":"f"}})", "File updated", "f \u2014 updated", AppStatusTone::info},
      {R"({"type":"file:created","data":{"name":"x","system":true}})", nullptr, nullptr, AppStatusTone::info},
      {R"({"type":"file:created","data":{"name":"x","system":"true"}})", "New file", "x \u2014 added",
       AppStatusTone::info},
      {R"({"type":"alert:new","data":{"message":"Hot","severity":"WARNING"}})", "Alert", "Hot", AppStatusTone::warning},
      {R"({"type":"alert:new","data":{"message":"Hot","severity":"Critical"}})", "Alert", "Hot", AppStatusTone::danger},
      {R"({"type":"alert:new","data":{"severity":"error"}})", "Alert", "System alert", AppStatusTone::danger},
      {R"({"type":"alert:new","data":{"severity":"info","alert_type":"smart"}})", "Alert", "System alert",
       AppStatusTone::info},
      {R"({"type":"alert:new","data":{"severity":"odd","alert_type":"smart"}})", "Alert", "System alert",
       AppStatusTone::danger},
      {R"({"type":"alert:new","data":{"alert_type":"temperature"}})", "Alert", "System alert", AppStatusTone::warning},
      {R"({"type":"alert:new","data":null})", "Alert", "System alert", AppStatusTone::warning},
      {R"({"type":"drive:connected"})", nullptr, nullptr, AppStatusTone::info},
  };
  // Counts along with the controller's own numbering, also over cases without a row, such as the
  // system file and "drive:connected".
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Calls fromEvent() directly, so no row reaches the list and one case can't replace another's.
    const std::optional<AppNotification> n = controller->fromEvent(json_read::parseObject(c.json).value());
    const QString expectedId = QStringLiteral("n") + QString::number(number++);
    if (!c.subject) {
      EXPECT_FALSE(n.has_value());
      continue;
    }
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->id, expectedId) << "every typed event takes a number";
    EXPECT_EQ(n->subject, QString::fromUtf8(c.subject));
    EXPECT_EQ(n->body, QString::fromUtf8(c.body));
    EXPECT_EQ(n->tone, c.tone);
    EXPECT_FALSE(n->read || n->fromServer || n->action || n->nasId || n->dest);
    // These events have no timestamp, so the row takes the virtual clock's time, which makes an
    // exact comparison possible.
    EXPECT_EQ(n->createdAt, timers.now());
  }
  // No type: no row and no number.
  EXPECT_FALSE(controller->fromEvent(json_read::parseObject(R"({"data":{}})").value()));
  const auto stamped = controller->fromEvent(
      json_read::parseObject(R"({"type":"alert:new","timestamp":"2026-02-01T12:00:00.5+01:00"})").value());
  // The same number the loop ended with: the event without a type left before one was taken.
  EXPECT_EQ(stamped->id, QStringLiteral("n") + QString::number(number));
  // The offset of one hour is taken off, and the fraction .5 means 500 ms.
  EXPECT_EQ(stamped->createdAt, at("2026-02-01T11:00:00.500Z"));
  // One wrong type per field: type, data, message, severity, new_name and timestamp. An array as
  // data throws, while null in the table above counts as no data.
  for (const char* bad :
       {R"({"type":3})", R"({"type":"alert:new","data":[]})", R"({"type":"alert:new","data":{"message":5}})",
        R"({"type":"alert:new","data":{"severity":true}})", R"({"type":"file:renamed","data":{"new_name":1}})",
        R"({"type":"file:renamed","timestamp":12})"}) {
    SCOPED_TRACE(bad);
    // Goes through offerEvent() to show that the exception reaches the caller and isn't swallowed
    // on the way.
    EXPECT_THROW(controller->offerEvent(json_read::parseObject(bad).value()), JsonFormatError);
  }
}

TEST_F(NotificationList, AFileChangeReplacesTheClientsRowOfTheSameText) {
  controller->offerEvent(event(R"({"type":"file:renamed","data":{"new_name":"a"}})"));
  controller->offerEvent(event(R"({"type":"file:renamed","data":{"new_name":"a"}})"));
  ASSERT_EQ(state().items.size(), 1);
  // The second event's id: the new row takes the place of n0 and doesn't just update it.
  EXPECT_EQ(state().items[0].id, QStringLiteral("n1"));
  EXPECT_EQ(state().unread, 1) << "the replaced row was unread";
  // Brings unread down to 0, so that the next event has something to count up again.
  run(controller->markRead(QStringLiteral("n1")));
  controller->offerEvent(event(R"({"type":"file:renamed","data":{"new_name":"a"}})"));
  EXPECT_EQ(state().items.size(), 1);
  EXPECT_EQ(state().unread, 1) << "the replaced row was read";
  // A NAS row of the same text is not replaced.
  addHistory("h", "File renamed", "b \u2014 renamed", "2020-01-01T00:00:00Z");
  // Leaves n2 and the NAS row h; the date in 2020 puts h at the bottom.
  run(controller->loadInitial());
  controller->offerEvent(event(R"({"type":"file:renamed","data":{"new_name":"b"}})"));
  // n3 has the same text as h but comes as a row of its own, because the search passes over rows
  // from the server.
  EXPECT_EQ(idsOf(state()), (QStringList{"n3", "n2", "h"}));
}

TEST_F(NotificationList, ThreeRenamesOverTheStreamGiveOneRow) {
  RealtimeSignals signals_;
  RealtimeDispatcher dispatcher(signals_);
  dispatcher.setNotificationSink(controller.get());
  test::FixedRealtimeToken tokens(QString::fromStdString(token));
  auto events = std::make_unique<RealtimeEvents>(
      timers, tokens, dispatcher, [this](const QString& base, const QString& bearer) -> std::shared_ptr<SseSource> {
        return std::make_shared<SseClient>(base, bearer, timers);
      });
  events->setConnectionState(QString::fromStdString(nas.baseUrl()));
  auto listening = events->listen();
  // Events are pushed only once the stream is open, so that none goes out without a listener.
  ASSERT_TRUE(test::waitUntil([&] { return fakes::openEventStreams(nas) == 1; }));
  for (int i = 0; i < 3; ++i) fakes::pushFileEvent(nas, "file:renamed", "report.pdf");
  fakes::pushAlertEvent(nas, "Drive 2 is hot", "warning");
  // The alert is pushed last, so its row on top shows that the three file events have been handled
  // before it.
  ASSERT_TRUE(test::waitUntil([&] { return state().items.size() == 2 && state().items[0].subject == "Alert"; }));
  EXPECT_EQ(state().items[1].body, QStringLiteral("report.pdf \u2014 renamed"));
  // The renames took n0, n1 and n2, each replacing the one before, so the last id remains.
  EXPECT_EQ(state().items[1].id, QStringLiteral("n2"));
  // One for the file row, which took over the count of those it replaced, and one for the alert.
  EXPECT_EQ(state().unread, 2);
  // Listener and stream end first; then the dispatcher lets go of its plain pointer to the
  // controller.
  listening.reset();
  events.reset();
  dispatcher.setNotificationSink(nullptr);
  test::drainEvents();
}

TEST_F(NotificationList, ReadMarksGoToTheNasOnlyForItsOwnRows) {
  addHistory("h1", "a", "b", "2026-02-01T12:00:00Z");
  addHistory("h2", "c", "d", "2026-02-01T11:00:00Z", "2026-02-01T11:30:00Z");
  run(controller->loadInitial());
  controller->append(clientMade("c1", "mine", "x", "2026-02-01T13:00:00Z"));
  // h1 and c1; h2 came with a read time and isn't counted.
  EXPECT_EQ(state().unread, 2);
  run(controller->markRead(QStringLiteral("unknown")));
  run(controller->markRead(QStringLiteral("h2")));  // read already
  run(controller->markRead(QStringLiteral("c1")));
  // Three different reasons for no request: no such row, a row already read, and a row made on the
  // client.
  EXPECT_TRUE(history().readBodies.empty());
  // Of the three calls only the one for c1 lowered the count, from 2 to 1.
  EXPECT_EQ(state().unread, 1);
  run(controller->markRead(QStringLiteral("h1")));
  EXPECT_EQ(history().readBodies, (std::vector<nlohmann::json>{{{"id", "h1"}}}));
  EXPECT_EQ(state().unread, 0);
  // An unread row while the NAS counts none: never below 0.
  controller->append(clientMade("c2", "x", "y", "2026-02-01T13:00:00Z"));
  {
    std::lock_guard lock(history().mutex);
    history().rawUnreadCount = R"({"count":0})";
  }
  run(controller->refreshUnreadCount());
  // The append had raised unread to 1 and the refresh set it to 0, so the decrement would give -1
  // without the lower limit.
  run(controller->markRead(QStringLiteral("c2")));
  EXPECT_EQ(state().unread, 0);
  EXPECT_TRUE(state().items[0].read);
  // Mark all read always sends, also with no NAS row.
  controller->resetForUserChange();
  run(controller->markAllRead());
  EXPECT_EQ(history().readBodies.back(), nlohmann::json({{"all", true}}));
  // The mark for h1 and this one; the mark for c2 stayed local.
  EXPECT_EQ(history().readBodies.size(), 2u);
}

TEST_F(NotificationList, FailuresBecomeTheErrorTextAndTheNextChangeClearsIt) {
  addHistory("h1", "a", "b", "2026-02-01T12:00:00Z");
  run(controller->loadInitial());
  const char* busy = R"({"error_code":"UNAVAILABLE_BUSY","message":"The NAS is busy"})";
  // Stays in force until clearFaults(), so it meets markRead() and markAllRead() alike.
  nas.server().setFault("POST", "/api/v1/notifications/read", {.status = 503, .body = busy});
  run(controller->markRead(QStringLiteral("h1")));
  EXPECT_EQ(state().error, QStringLiteral("The NAS is busy"));
  EXPECT_TRUE(state().items[0].read) << "stays read locally";
  run(controller->markAllRead());
  EXPECT_EQ(state().error, QStringLiteral("The NAS is busy"));
  controller->append(clientMade("c", "x", "y", "2026-02-01T12:00:00Z"));
  // The append says nothing about an error, and a change without one drops the earlier text.
  EXPECT_FALSE(state().error);
  nas.server().clearFaults();

  {
    std::lock_guard lock(history().mutex);
    // A number as id makes the answer unreadable. That isn't an ApiException with a message to
    // show, so the fixed text is expected.
    history().rawHistory = R"({"items":[{"id":1}]})";
  }
  run(controller->loadInitial());
  EXPECT_EQ(state().error, QStringLiteral("Could not load notifications."));
  // h1 was taken out when the reload began and the failure doesn't put it back; the client-made
  // row was kept all along.
  EXPECT_EQ(idsOf(state()), QStringList{"c"}) << "the rows published when the load began";
  EXPECT_FALSE(state().isLoading);
  // Now the history answers properly again and only the count fails, which is enough to fail the
  // reload.
  nas.server().setFault("GET", "/api/v1/notifications/unread-count", {.status = 503, .body = busy});
  {
    std::lock_guard lock(history().mutex);
    history().rawHistory.reset();
  }
  run(controller->loadInitial());
  EXPECT_EQ(state().error, QStringLiteral("The NAS is busy")) << "the count is awaited too";
  const qint64 unread = state().unread;
  // Meets the same fault as the reload, but neither throws nor touches the count.
  run(controller->refreshUnreadCount());
  EXPECT_EQ(state().unread, unread) << "ignored";
  nas.server().clearFaults();
  run(controller->refreshUnreadCount());
  // The read marks were answered with the fault and never took effect on the NAS, so it still
  // counts h1 as unread.
  EXPECT_EQ(state().unread, 1);
}

TEST_F(NotificationList, LoadMoreWaitsForNoLoadAndAReloadDropsItsAnswer) {
  // 45 items make pages of 20, 20 and 5. The times are equal, so the differing bodies are what
  // keeps the text keys apart.
  for (int i = 0; i < 45; ++i) addHistory("h" + std::to_string(i), "s", std::to_string(i), "2026-02-01T12:00:00Z");
  run(controller->loadInitial());
  ASSERT_EQ(state().items.size(), 20);
  ASSERT_TRUE(state().hasMore);

  // A loadMore while a reload runs does nothing.
  nas.server().setFault("GET", "/api/v1/notifications", {.hold = true, .times = 1});
  // Only one request is held, here the reload's page; later ones pass.
  test::Started<void> reload(controller->loadInitial());
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/notifications") == 1; }));
  run(controller->loadMore());
  // Still only the first load's page: the held request hasn't been recorded yet, and loadMore()
  // sent none.
  EXPECT_EQ(history().pagesAsked.size(), 1u);
  nas.server().release("GET", "/api/v1/notifications");
  ASSERT_TRUE(test::waitUntil([&] { return reload.done(); }));
  // The held request is recorded after its release, as page 1 and not page 2.
  EXPECT_EQ(history().pagesAsked, (std::vector<int>{1, 1}));

  // A reload while a loadMore runs: the page-2 answer is dropped.
  nas.server().setFault("GET", "/api/v1/notifications", {.hold = true, .times = 1});
  test::Started<void> more(controller->loadMore());
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/notifications") == 1; }));
  EXPECT_TRUE(state().isLoadingMore);
  // Runs to its end while page 2 is still held, and so moves the generation under the waiting
  // loadMore().
  run(controller->loadInitial());
  EXPECT_EQ(state().page, 1);
  nas.server().release("GET", "/api/v1/notifications");
  ASSERT_TRUE(test::waitUntil([&] { return more.done(); }));
  test::drainEvents();
  // 20 and not 40: the late page 2 wasn't merged.
  EXPECT_EQ(state().items.size(), 20);
  EXPECT_EQ(state().page, 1);
  // The dropped loadMore() returns without publishing, so it is the reload's final state that
  // clears this flag.
  EXPECT_FALSE(state().isLoadingMore);
  // Without hasMore: refused.
  run(controller->loadMore());
  // The second of two calls: they bring pages 2 and 3, and with 20 + 20 + 5 the history is used
  // up.
  run(controller->loadMore());
  EXPECT_EQ(state().page, 3);
  EXPECT_FALSE(state().hasMore);
  const size_t asked = history().pagesAsked.size();
  run(controller->loadMore());
  EXPECT_EQ(history().pagesAsked.size(), asked);
}

// The module: the list starts afresh when another cloud user signs in (or the user
// signs out), and answers that were on their way drop.
TEST_F(NotificationList, AnotherUserNeverSeesTheEarlierRows) {
  // Captured by reference below: a test step changes it and then calls userChanged() to play a
  // change of user.
  std::optional<QString> user = QStringLiteral("alice");
  QObject source;
  // The module's callbacks are caught here, so the test decides when a change or a sign-out is
  // reported.
  std::function<void()> userChanged;
  std::function<void()> signedOut;
  NotificationsModule module(NotificationsDeps{
      .timers = &timers,
      .mainClient = [this] { return client; },
      .activeDeviceId = [] { return std::optional<QString>(QStringLiteral("nas-1")); },
      .currentUserId = [&]() -> QCoro::Task<std::optional<QString>> {
        // The user is passed as a parameter because a coroutine copies its parameters into its
        // frame; a capture would be gone with the temporary lambda.
        return [](std::optional<QString> u) -> QCoro::Task<std::optional<QString>> { co_return u; }(user);
      },
      .watchUser = [&](QObject*, std::function<void()> changed) { userChanged = std::move(changed); },
      .watchSignedOut = [&](QObject*, std::function<void()> out) { signedOut = std::move(out); },
  });
  // The module makes its own controller, so this test uses that one and not the fixture's.
  NotificationsController& list = module.notificationsController();
  addHistory("alice-1", "Alice's NAS", "holiday.jpg", "2026-02-01T12:00:00Z");
  run(list.loadInitial());
  list.offerEvent(event(R"({"type":"file:created","data":{"name":"alice-private.txt"}})"));
  // One NAS row and one client-made row, the two kinds that a change of user has to clear.
  ASSERT_EQ(list.state().items.size(), 2);

  // A token refresh of the same user changes nothing.
  userChanged();
  // The user id comes from a coroutine, so pending events run before the test claims that nothing
  // changed.
  test::drainEvents();
  EXPECT_EQ(list.state().items.size(), 2);

  // Sign-out, with a reload still waiting for its answer.
  nas.server().setFault("GET", "/api/v1/notifications", {.hold = true, .times = 1});
  test::Started<void> late(list.loadInitial());
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/notifications") == 1; }));
  // Checked without draining events: on sign-out the list is emptied within the call itself.
  signedOut();
  EXPECT_EQ(list.state(), NotificationsState{});
  // The answer arrives only now, with the old generation, although the request went out before the
  // sign-out.
  nas.server().release("GET", "/api/v1/notifications");
  ASSERT_TRUE(test::waitUntil([&] { return late.done(); }));
  test::drainEvents();
  EXPECT_EQ(list.state(), NotificationsState{}) << "the late answer dropped";

  // Bob signs in on another NAS of his own.
  user = QStringLiteral("bob");
  userChanged();
  {
    std::lock_guard lock(history().mutex);
    history().items = {notificationItem("bob-1", "Bob's NAS", "b", "2026-02-02T12:00:00Z"),
                       notificationItem("bob-2", "Bob's NAS", "c", "2026-02-02T11:00:00Z")};
  }
  // A load started after the change carries the new generation and is accepted as usual.
  run(list.loadInitial());
  EXPECT_EQ(idsOf(list.state()), (QStringList{"bob-1", "bob-2"}));
  EXPECT_EQ(list.state().unread, 2);

  // Carol straight after Bob (no sign-out seen): Bob's client-made rows go too.
  list.offerEvent(event(R"({"type":"file:created","data":{"name":"bob.txt"}})"));
  user = QStringLiteral("carol");
  userChanged();
  test::drainEvents();
  EXPECT_TRUE(list.state().items.isEmpty());
  EXPECT_EQ(list.state().unread, 0);
}

}  // namespace
}  // namespace lk
