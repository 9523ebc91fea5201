// The notification bell in the real top bar, its popover and the bottom-sheet panel
// through LarkspenApp against a fake NAS's history on virtual time: the badge, the
// rows and their lock action, "Mark all read", the list's four cases, paging while
// scrolled, row taps that navigate, and the push opener's own sheet; with screenshots.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "fakes/fake_nas.h"
#include "fakes/notification_routes.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/opener/push_opener.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

constexpr char kImports[] = "import Larkspen.Shell\nimport Larkspen.Notifications";
// Puts the real top bar and the panel host on one page, with the page itself as the host's
// context. The bell and the popover or sheet it leads to can then be tested together.
constexpr char kBody[] = R"(
    Rectangle {
        id: page
        objectName: "panelTestPage"
        anchors.fill: parent
        color: Theme.tokens.canvas
        TopBar {
            width: parent.width
            controller: LarkspenApp.shell
        }
        NotificationsPanelHost {
            context: page
        }
    }
)";

// A history item that leads somewhere (data.dest) or offers the lock (data.action).
nlohmann::ordered_json historyItem(const std::string& id, const std::string& subject, const std::string& createdAt,
                                   const std::string& eventType, bool read, const std::string& dest = {},
                                   const std::string& action = {}) {
  // An unread item carries an empty read time; a read one gets a fixed time, since the tests look
  // only at whether it was read.
  nlohmann::ordered_json n =
      fk::notificationItem(id, subject, subject + " body", createdAt, eventType, read ? "2026-01-01T11:00:00Z" : "");
  // The data object is added only when it has content, so a plain item has no "data" key at all
  // rather than an empty one.
  if (!dest.empty() || !action.empty()) {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    if (!dest.empty()) data["dest"] = dest;
    if (!action.empty()) data["action"] = action;
    n["data"] = data;
  }
  return n;
}

// Holds a signed-in graph over a fake NAS, ready when a test body starts. A test seeds the
// history, loads the page and opens the popover or sheet, which makes the controller fetch. The
// checks then compare three places: the items on screen, the controller's state and what the fake
// recorded.
class NotificationsPanelPageTest : public test::PageTest {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  NotificationsPanelPageTest() {
    // The routes are in place before the graph exists and signs in, so requests made from then on
    // find their handlers.
    fk::installNotificationRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
  }
  // Handles queued events while the fake NAS and the timers still exist; the members are destroyed
  // after this body.
  ~NotificationsPanelPageTest() override { test::drainEvents(); }

  // Replaces the whole history on the NAS and nothing else: the controller keeps its old rows
  // until its next load, for example when the bell is tapped again.
  void seed(std::vector<nlohmann::ordered_json> items) {
    fk::NotificationHistoryState& st = fk::notificationHistory(nas_);
    std::lock_guard lock(st.mutex);
    st.items = std::move(items);
  }
  // Three rows: unread with a destination, an unread security alert, a read one.
  void seedThree() {
    seed({historyItem("n-drive", "Drive almost full", "2026-01-01T11:55:00Z", "storage_warning", false, "trash"),
          historyItem("n-lock", "New sign-in to your account", "2026-01-01T09:00:00Z", "security", false, {},
                      "lock_account"),
          historyItem("n-read", "Backup finished", "2025-12-28T12:00:00Z", "backup_result", true)});
  }
  NotificationsController& controller() { return graph_->notifications().notificationsController(); }

  // Loads the page and brings the router to "/", so that later location checks start from a known
  // place. It uses EXPECT because ASSERT needs a function returning void; callers therefore check
  // the returned root themselves.
  QQuickItem* load(int width = 1280, int height = 800) {
    auto* root = qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices(kImports, kBody), width, height));
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    settle();
    test::markSignedIn(*graph_);
    graph_->router().go(QStringLiteral("/"));
    settle();
    EXPECT_EQ(graph_->router().location().toStdString(), "/");
    return root;
  }
  // Lets the list's loads reach the fake and come back (virtual time stands still).
  bool loaded() {
    // True at once when nothing is loading, so it belongs right after the step that starts a load.
    // It says nothing about the items, which is why the tests wait for the rows separately.
    return waitFor([&] { return !controller().state().isLoading && !controller().state().isLoadingMore; });
  }
  QObject* object(const QString& name) const { return harness_.findObject(name); }
  void tapBell() { tap(item(QStringLiteral("shell-bell"))); }
  QObject* popover() const { return object(QStringLiteral("notificationsPopover")); }
  // A popover that does not exist yet counts as closed.
  bool popoverOpen() const { return popover() && popover()->property("visible").toBool(); }
  // Counts rows by walking the visual tree and adding up each child's total. isVisible is false
  // when an ancestor is hidden, so rows inside a closed popover do not count.
  static int rowsIn(QQuickItem* at) {
    int count = at->objectName().startsWith(QLatin1String("notification-row-")) && at->isVisible() ? 1 : 0;
    for (QQuickItem* child : at->childItems()) count += rowsIn(child);
    return count;
  }
  int rowCount() const { return rowsIn(harness_.window()->contentItem()); }
  // Gives an empty string both for a missing badge and for a hidden one, so a test can compare it
  // with the expected label directly.
  QString badge() const {
    QObject* b = object(QStringLiteral("notificationBellBadge"));
    return b && b->property("visible").toBool() ? b->property("label").toString() : QString();
  }
  // Counts how often a page number was requested, which shows both a page that was never asked for
  // and one asked for twice.
  int pagesAsked(int page) {
    fk::NotificationHistoryState& st = fk::notificationHistory(nas_);
    std::lock_guard lock(st.mutex);
    return static_cast<int>(std::count(st.pagesAsked.begin(), st.pagesAsked.end(), page));
  }
  size_t readMarks() {
    fk::NotificationHistoryState& st = fk::notificationHistory(nas_);
    std::lock_guard lock(st.mutex);
    return st.readBodies.size();
  }
  void shots(QQuickItem* root, const QString& name) { PageTest::shots(root, name, {QSize(1280, 800)}); }

  QTemporaryDir dir_;
  QObject messenger_;
  // The clock starts at noon UTC on 1 January 2026. The row ages and the seeded times are chosen
  // against it, so moving it changes the expected labels.
  std::shared_ptr<test::VirtualTimerSource> timers_ =
      std::make_shared<test::VirtualTimerSource>(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
  fk::FakeNas nas_;
  AppGraph* graph_ = nullptr;
};

TEST_F(NotificationsPanelPageTest, TheBellCountsUnreadAndItsPopoverShowsTheRows) {
  seedThree();
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  // The badge has its own request and is filled before the popover opens. Two of the three seeded
  // rows are unread, hence "2".
  test::runTaskVirtual(controller().refreshUnreadCount(), *timers_);
  ASSERT_TRUE(waitFor([&] { return badge() == QStringLiteral("2"); }));
  EXPECT_FALSE(popoverOpen());

  tapBell();
  ASSERT_TRUE(popoverOpen());
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(waitFor([&] { return rowCount() == 3; }));
  // 360 x 420, 4 px below the bell.
  auto* pop = qobject_cast<QQuickItem*>(popover()->property("contentItem").value<QObject*>());
  ASSERT_TRUE(pop);
  EXPECT_EQ(popover()->property("width").toReal(), 360);
  EXPECT_EQ(popover()->property("height").toReal(), 420);
  QQuickItem* bell = item(QStringLiteral("notificationBell"));
  // The content item starts 8 px inside the popover, so it lies 4 + 8 = 12 px below the bell's
  // lower edge.
  EXPECT_NEAR(pop->mapToScene({0, 0}).y(), bell->mapToScene({0, bell->height()}).y() + 4 + 8, 0.5);

  struct Row {
    QString id, title, age;
    bool unread, lock;
  };
  // The ages follow from the noon clock: 11:55 is 5 minutes back, 09:00 is 3 hours, and noon on 28
  // December is 4 days. Only the security row was seeded with a lock action, so it alone has the
  // lock button.
  const Row rows[] = {
      {QStringLiteral("n-drive"), QStringLiteral("Drive almost full"), QStringLiteral("5m ago"), true, false},
      {QStringLiteral("n-lock"), QStringLiteral("New sign-in to your account"), QStringLiteral("3h ago"), true, true},
      {QStringLiteral("n-read"), QStringLiteral("Backup finished"), QStringLiteral("4d ago"), false, false},
  };
  for (const Row& r : rows) {
    QQuickItem* tile = item(QStringLiteral("notification-row-") + r.id);
    ASSERT_TRUE(tile) << r.id.toStdString();
    EXPECT_EQ(tile->property("title").toString(), r.title);
    EXPECT_EQ(tile->property("timeLabel").toString(), r.age);
    EXPECT_EQ(tile->property("unread").toBool(), r.unread);
    EXPECT_EQ(shown(QStringLiteral("notification-lock-") + r.id), r.lock) << r.id.toStdString();
  }
  EXPECT_TRUE(item(QStringLiteral("notifications-mark-all-read"))->isEnabled());
  shots(root, QStringLiteral("notifications-popover-rows"));

  // A second tap closes it.
  tapBell();
  EXPECT_FALSE(popoverOpen());

  // "This wasn't me" opens the lock dialog for that alert.
  tapBell();
  // Reopening loads the rows again, so the button has to be waited for before it can be tapped.
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("notification-lock-n-lock")); }));
  tap(item(QStringLiteral("notification-lock-n-lock")));
  QObject* dialog = nullptr;
  // Full opacity marks the end of the dialog's fade-in; the name alone could match it while it is
  // still appearing.
  ASSERT_TRUE(waitFor([&] {
    dialog = object(QStringLiteral("appModal"));
    return dialog && dialog->property("opacity").toReal() >= 1.0;
  }));
  EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Sign out everywhere else?"));
}

TEST_F(NotificationsPanelPageTest, TheBadgeHidesAtZeroAndCapsAtNinetyNine) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  struct Case {
    const char* count;
    QString label;
  };
  // 99 is the last count shown as a number and 100 the first to become "99+". Zero expects an
  // empty label, which badge() gives for a hidden badge.
  for (const Case& c : {Case{"0", QString()}, Case{"1", QStringLiteral("1")}, Case{"99", QStringLiteral("99")},
                        Case{"100", QStringLiteral("99+")}}) {
    {
      // The inner braces release the mutex before the refresh starts, since the fake has to answer
      // that request from the same state.
      fk::NotificationHistoryState& st = fk::notificationHistory(nas_);
      std::lock_guard lock(st.mutex);
      // Supplies the response body directly, so a count of 100 needs no hundred seeded rows.
      st.rawUnreadCount = std::string("{\"count\":") + c.count + "}";
    }
    test::runTaskVirtual(controller().refreshUnreadCount(), *timers_);
    EXPECT_TRUE(waitFor([&] { return badge() == c.label; })) << c.count;
  }
}

TEST_F(NotificationsPanelPageTest, MarkAllReadNeedsOneUnread) {
  seed({historyItem("only", "Only one", "2026-01-01T11:00:00Z", "drive_alert", false)});
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  tapBell();
  ASSERT_TRUE(loaded());
  QQuickItem* button = nullptr;
  // The lambda also stores the button it finds, and the lines below use that pointer.
  ASSERT_TRUE(waitFor([&] { return (button = item(QStringLiteral("notifications-mark-all-read"))) != nullptr; }));
  EXPECT_TRUE(button->isEnabled());
  tap(button);
  // Waits for both sides: the controller's count at zero and one read request received by the NAS.
  // The count alone would not show that the NAS had been told.
  ASSERT_TRUE(waitFor([&] { return controller().state().unread == 0 && readMarks() == 1; }));
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(item(QStringLiteral("notification-row-only"))->property("unread").toBool());
}

TEST_F(NotificationsPanelPageTest, TheListShowsTheErrorOnlyWithoutRowsAndTheEmptyState) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  // Nothing on the NAS.
  tapBell();
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("notifications-empty")); }));
  EXPECT_FALSE(shown(QStringLiteral("notifications-error")));
  shots(root, QStringLiteral("notifications-popover-empty"));

  // A failing first load with an empty list: the error and Retry.
  {
    fk::NotificationHistoryState& st = fk::notificationHistory(nas_);
    std::lock_guard lock(st.mutex);
    // Valid JSON, but a bare array of numbers instead of a history, so the load fails on the
    // content of the answer and not on the connection.
    st.rawHistory = "[1, 2]";
  }
  controller().reload();
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("notifications-error")); }));
  EXPECT_TRUE(shown(QStringLiteral("notifications-retry")));
  EXPECT_FALSE(shown(QStringLiteral("notifications-empty")));
  shots(root, QStringLiteral("notifications-popover-error"));

  // Retry loads again; the NAS answers now.
  {
    fk::NotificationHistoryState& st = fk::notificationHistory(nas_);
    std::lock_guard lock(st.mutex);
    // The raw body is removed as well as the items set; the retry is then answered from the seeded
    // list.
    st.rawHistory.reset();
    st.items = {historyItem("back", "Back again", "2026-01-01T11:59:30Z", "drive_alert", false)};
  }
  tap(item(QStringLiteral("notifications-retry")));
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(waitFor([&] { return rowCount() == 1; }));
  // 11:59:30 is 30 seconds before the clock's noon, less than a minute, which the row shows as
  // "now".
  EXPECT_EQ(item(QStringLiteral("notification-row-back"))->property("timeLabel").toString(), QStringLiteral("now"));

  // A failing load while a client-made row shows: the row, no error.
  {
    fk::NotificationHistoryState& st = fk::notificationHistory(nas_);
    std::lock_guard lock(st.mutex);
    st.rawHistory = "[1, 2]";
  }
  // This row exists only in the controller and never came from the NAS. Its time is taken from the
  // virtual clock, like the ages of the other rows.
  AppNotification local;
  local.id = QStringLiteral("local-1");
  local.subject = QStringLiteral("Made here");
  local.createdAt = timers_->now();
  controller().append(local);
  controller().reload();
  ASSERT_TRUE(loaded());
  // Proves that the load really failed. Without it, the missing error view below could just mean
  // that the load had worked.
  ASSERT_TRUE(controller().state().error.has_value());
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("notification-row-local-1")); }));
  EXPECT_FALSE(shown(QStringLiteral("notifications-error")));
}

TEST_F(NotificationsPanelPageTest, ScrollingNearTheEndAsksForTheNextPageOnceAndAShortListNever) {
  // Three rows cannot scroll: only the first page is ever asked for.
  seedThree();
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  tapBell();
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(waitFor([&] { return rowCount() == 3; }));
  // Gives the list several rounds in which it could wrongly ask for more before the count is
  // checked.
  for (int i = 0; i < 5; ++i) settle();
  EXPECT_EQ(pagesAsked(2), 0);
  // Closes the popover, so that the next tap opens it again and fetches the new history instead of
  // closing it.
  tapBell();

  std::vector<nlohmann::ordered_json> many;
  // Thirty rows make two pages: the list first holds 20 and grows to 30 once page 2 arrives. They
  // are all read, since only the paging matters here.
  for (int i = 0; i < 30; ++i)
    many.push_back(
        historyItem("p" + std::to_string(i), "Row " + std::to_string(i), "2026-01-01T10:00:00Z", "drive_alert", true));
  seed(std::move(many));
  tapBell();
  ASSERT_TRUE(loaded());
  auto* list = qobject_cast<QQuickItem*>(object(QStringLiteral("notifications-list")));
  ASSERT_TRUE(list);
  ASSERT_TRUE(waitFor([&] { return list->property("count").toInt() == 20; }));
  EXPECT_EQ(pagesAsked(2), 0);
  // Scrolled short of the last 120 px: nothing yet.
  const qreal maxY = list->property("contentHeight").toReal() - list->height();
  // Keeps maxY - 200 above zero, so the first step is a real scroll position and not one before
  // the top.
  ASSERT_GT(maxY, 200);
  list->setProperty("contentY", maxY - 200);
  settle();
  EXPECT_EQ(pagesAsked(2), 0);
  // Near the end: page 2, once however many reports follow.
  list->setProperty("contentY", maxY - 100);
  list->setProperty("contentY", maxY - 50);
  list->setProperty("contentY", maxY);
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(waitFor([&] { return list->property("count").toInt() == 30; }));
  // Checked after the rows have arrived, so a second request sent during the load would be counted
  // too.
  EXPECT_EQ(pagesAsked(2), 1);
  // The rows kept their place: the list did not jump back to the top.
  EXPECT_GT(list->property("contentY").toReal(), 0);
}

TEST_F(NotificationsPanelPageTest, ATapMarksReadAndOnlyARowWithADestinationClosesAndNavigates) {
  seed({historyItem("plain", "No destination", "2026-01-01T11:00:00Z", "drive_alert", false),
        historyItem("list", "To the list", "2026-01-01T11:00:00Z", "drive_alert", false, "notifications"),
        historyItem("trash", "Item removed", "2026-01-01T11:00:00Z", "drive_alert", false, "trash")});
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  tapBell();
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(waitFor([&] { return rowCount() == 3; }));
  Router& router = graph_->router();
  router.go(QStringLiteral("/"));
  // Neither row leaves the page: the first has no destination and the second points to the
  // notifications, which are already on show. Both must still be marked read.
  for (const char* id : {"plain", "list"}) {
    // Read before the tap, so each pass checks for exactly one more request whatever came earlier.
    const size_t marks = readMarks();
    tap(item(QStringLiteral("notification-row-") + id));
    EXPECT_TRUE(waitFor([&] { return readMarks() == marks + 1; })) << id;
    EXPECT_TRUE(popoverOpen()) << id;
    EXPECT_EQ(router.location(), QStringLiteral("/")) << id;
  }
  // The popover is closed before the router moves.
  std::vector<bool> openAtMove;
  // Records the popover's state at the moment of each location change. Comparing with a list of a
  // single false proves two things: the router moved once, and the popover was closed by then.
  QObject::connect(&router, &Router::locationChanged, root, [&] { openAtMove.push_back(popoverOpen()); });
  tap(item(QStringLiteral("notification-row-trash")));
  ASSERT_TRUE(waitFor([&] { return router.location() == QStringLiteral("/trash"); }));
  EXPECT_EQ(openAtMove, std::vector<bool>{false});
  EXPECT_FALSE(popoverOpen());
}

TEST_F(NotificationsPanelPageTest, TheSheetServesTheOpenerAndARowTapClosesIt) {
  seedThree();
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  // The notifications destination goes home and opens the sheet over the root.
  test::runTaskVirtual(graph_->pushOpener().open(PushTarget{PushDest::notifications, std::nullopt}), *timers_);
  QObject* sheet = nullptr;
  // The sheet is looked up until it exists and is fully opaque, so the measurements below are not
  // taken while it is fading in.
  ASSERT_TRUE(waitFor([&] {
    sheet = object(QStringLiteral("notificationsSheet"));
    return sheet && sheet->property("opacity").toReal() >= 1.0;
  }));
  // The modal can also take the form of a dialog; the opener must get the sheet even in this 1280
  // px wide window.
  EXPECT_FALSE(sheet->property("dialogForm").toBool());
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/"));
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(waitFor([&] { return rowCount() == 3; }));
  auto* body = qobject_cast<QQuickItem*>(object(QStringLiteral("notificationsPanelBody")));
  ASSERT_TRUE(body);
  // The whole panel shows in the sheet, with no empty title row above it: the 420 px
  // box is lowered to what the sheet's height cap (9/16 of 800 px) leaves, and only
  // the list scrolls, never the sheet.
  const qreal sheetTop = sheet->property("y").toReal();
  const qreal sheetBottom = sheetTop + sheet->property("height").toReal();
  // The cap is 800 * 9 / 16 = 450 px and 60 px of it lie above the body, so at most 390 px remain,
  // less than the popover's 420. The lower bound of 300 catches a body squeezed to a few rows.
  EXPECT_GT(body->height(), 300);
  EXPECT_LE(body->height(), 420);
  EXPECT_LE(body->mapToScene({0, body->height()}).y(), sheetBottom + 0.5);
  // Handle 20, the sheet's 24 px margin and the panel's own 16 px.
  EXPECT_NEAR(body->mapToScene({0, 0}).y() - sheetTop, 20 + 24 + 16, 0.5);
  QObject* scroll = object(QStringLiteral("modalScroll"));
  ASSERT_TRUE(scroll);
  // If the outer scroll area reacted to drags as well, it would compete with the list inside it.
  EXPECT_FALSE(scroll->property("interactive").toBool());
  shots(root, QStringLiteral("notifications-sheet"));

  // Closing may destroy the sheet. A QPointer turns null when that happens, so the wait below
  // accepts either a deleted or a hidden sheet and never reads a dead object.
  QPointer<QObject> open = sheet;
  tap(item(QStringLiteral("notification-row-n-drive")));
  ASSERT_TRUE(waitFor([&] { return graph_->router().location() == QStringLiteral("/trash"); }));
  EXPECT_TRUE(waitFor([&] { return !open || !open->property("visible").toBool(); }));
}

TEST_F(NotificationsPanelPageTest, APayloadsNasIdReachesTheFilesLocationAsOneEncodedValue) {
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  // What follows "push:drives:" is the NAS id, here "a/b?x". Its slash and question mark become
  // %2F and %3F, so the id stays one query value; unencoded, the reserved characters would stand
  // bare in the location.
  test::runTaskVirtual(openNotificationPayload(QStringLiteral("push:drives:a/b?x"), graph_->pushOpener(), nullptr),
                       *timers_);
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/files?nas=a%2Fb%3Fx"));
}

}  // namespace
}  // namespace lk
