// The dashboard's cards mounted alone through LarkspenApp, offscreen, with the
// records the dashboard screen hands them (built from the C++ state values): the
// devices list and scroller, the storage hero, drive rows, alerts, and recent
// activity over the real notifications controller at a fake NAS; screenshots.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/files/file_format.h"
#include "fakes/fake_nas.h"
#include "fakes/notification_routes.h"
#include "features/auth/auth_controller.h"
#include "features/dashboard/dashboard_cards.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_module.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit2_test_support.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;
// Each test loads a small QML page, sets properties on it as the screen would, draws a frame and
// reads the cards back by object name. The cards' callbacks append short strings to the page's
// calls list, so one comparison shows which actions fired and in what order. The base fixture
// builds the graph before a page is loaded; the scroller fixture adds paging geometry and the
// activity fixture a signed-in fake NAS. A page must be loaded before set, calls or clearCalls is
// used, since all of them go through page_.
constexpr qint64 kGb = 1'000'000'000;

// Every card on one page; the callbacks write to `calls`.
constexpr char kPage[] = R"(
import Larkspen
import Larkspen.Dashboard
Item {
    id: page
    property var calls: []
    function log(text) { page.calls = page.calls.concat([text]) }
    property var rows: []
    property var detailsById: ({})
    property string selected
    property string live
    property string link: "ethernet"
    property string active
    property var hero: ({ disks: [], known: false, online: false, probed: false, appOnly: false, method: 0 })
    property var disks: []
    property var alerts: []
    property real diskWidth: 520
    property real scrollerWidth: 360
    property string show: "devices"

    Column {
        x: 16
        y: 16
        spacing: 16
        DevicesListCard {
            objectName: "devices"
            visible: page.show === "devices"
            width: 520
            nasList: page.rows
            selectedNasId: page.selected
            details: page.detailsById
            transport: page.live
            link: page.link
            activeDeviceId: page.active
            selectNas: function (id) { page.log("select:" + id) }
            addNas: function () { page.log("add") }
            reconnect: function () { page.log("reconnect") }
            removeNas: function (id) { page.log("remove:" + id) }
            resetOrLeave: function (s) { page.log("resetOrLeave:" + s.id) }
        }
        DeviceScroller {
            objectName: "scroller"
            visible: page.show === "scroller"
            width: page.scrollerWidth
            nasList: page.show === "scroller" ? page.rows : []
            details: page.detailsById
            selectedNasId: page.selected
            transport: page.live
            link: page.link
            activeDeviceId: page.active
            selectNas: function (id) { page.log("select:" + id); page.selected = id }
            openNas: function (id) { page.log("open:" + id) }
            reconnect: function () { page.log("reconnect") }
            removeNas: function (id) { page.log("remove:" + id) }
        }
        StorageCards {
            visible: page.show === "hero"
            width: 620
            nasName: "Cellar"
            disks: page.hero.disks
            detailsKnown: page.hero.known
            online: page.hero.online
            probed: page.hero.probed
            appOnly: page.hero.appOnly
            method: page.hero.method
            pictureCopiesBytes: page.hero.copies !== undefined ? page.hero.copies : null
            pictureCopiesPaused: page.hero.paused !== undefined ? page.hero.paused : null
            tap: function () { page.log("hero") }
        }
        DiskHealthList {
            visible: page.show === "disks"
            width: page.diskWidth
            disks: page.show === "disks" ? page.disks : []
            openDisk: function (d) { page.log("disk:" + d.label) }
        }
        AlertFeed {
            visible: page.show === "alerts"
            width: 480
            alerts: page.alerts
            openAction: function (a) { page.log("action:" + a.title) }
        }
    }
}
)";

// Fills only what every row needs. Role, transport, tombstone, registry key and address keep their
// NasSummary defaults, so a test sets just the fields its row is about.
NasSummary summary(const char* id, const char* name, bool online, bool probed) {
  NasSummary s;
  s.id = QString::fromLatin1(id);
  s.name = QString::fromLatin1(name);
  s.online = online;
  s.probed = probed;
  return s;
}

// The mount path follows from the label: "Main" gives "/mnt/Main". Pass an empty fs for a drive
// with no known filesystem; the removable, read-only and unreadable flags keep their defaults.
DiskHealth drive(const char* label, DiskStatus status, qint64 used, qint64 total, const char* fs = "ext4") {
  DiskHealth d;
  d.label = QString::fromLatin1(label);
  d.mountPath = QStringLiteral("/mnt/") + d.label;
  d.status = status;
  d.usedBytes = used;
  d.totalBytes = total;
  d.filesystem = QString::fromLatin1(fs);
  return d;
}

// Keeps the list's order, which matters to the scroller: the index of a NAS here is its page
// number and the number in its dot's name.
QVariantList rowsOf(const QList<NasSummary>& list) {
  QVariantList rows;
  for (const NasSummary& s : list) rows.append(nasSummaryToQml(s));
  return rows;
}

// Keeps the order too: the first drive becomes "disk-0" and the later names follow, which is how
// the disk tests find their rows.
QVariantList disksOf(const QList<DiskHealth>& list) {
  QVariantList out;
  for (const DiskHealth& d : list) out.append(diskHealthToQml(d));
  return out;
}

// The graph and the loaded page are held as plain pointers that this class never deletes. The
// timers, the messenger and the temporary directory are members because the graph's overrides are
// built from them.
class DashboardCardsPageTest : public test::PageTest {
protected:
  // GoogleTest runs this once, before the first fixture of the suite is constructed and so before
  // any page imports the module.
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // The graph is provided to the QML engine here, ahead of any load, so a page that reaches
  // LarkspenApp while it is being created already finds it.
  DashboardCardsPageTest() {
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
  }
  // The body runs before this class's members are destroyed, so events still queued are delivered
  // while the timers, messenger and directory exist.
  ~DashboardCardsPageTest() override { test::drainEvents(); }

  // Points page_ at the new page, the one with every card by default. A page that fails to load
  // records the QML error and returns null without ending the test, so callers wrap the call in
  // ASSERT_TRUE before touching page_.
  QQuickItem* load(const QByteArray& body = kPage, int width = 1100, int height = 900) {
    page_ = qobject_cast<QQuickItem*>(harness_.loadKit(body, width, height));
    if (!page_) ADD_FAILURE() << harness_.lastError().toStdString();
    return page_;
  }
  // Draws a frame after the change so that layout has run before the next line looks at an item.
  // The name must match a property the page declares: for any other name Qt only adds a dynamic
  // property, which no binding in the page sees.
  void set(const char* name, const QVariant& value) {
    page_->setProperty(name, value);
    harness_.frame();
  }
  // Returns null both when nothing has the name and when the object is not an item. Tests rely on
  // that to check that a card, dot or row was not created at all, which is stricter than its being
  // hidden.
  QQuickItem* item(const QString& name) const override { return qobject_cast<QQuickItem*>(harness_.findObject(name)); }
  QString label(const QString& name) const { return prop(name, "label"); }
  // Joins the log with commas in call order, for example "select:studio,remove:old". An empty
  // string means no callback ran since the log was last cleared.
  std::string calls() const { return page_->property("calls").toStringList().join(u',').toStdString(); }
  // The log grows for as long as the page lives, so clear it right before the taps to be checked.
  void clearCalls() { set("calls", QVariantList()); }
  // Saves the page in both themes, mode 1 as "-light" and mode 2 as "-dark", and fails if a
  // picture could not be saved. It draws many frames and waits in real time, so state that must
  // not change by itself can be checked again after it.
  void shoot(const QString& name) {
    for (const int mode : {1, 2}) {
      harness_.setThemeMode(mode);
      // The theme blends from one mode to the other; a picture taken during the blend would show
      // colours of neither.
      test::waitUntil([&] { return !harness_.theme()->property("animating").toBool(); }, 3000);
      settleCards();
      EXPECT_FALSE(
          harness_.saveScreenshot(name + (mode == 1 ? QStringLiteral("-light") : QStringLiteral("-dark"))).isEmpty());
    }
    // Back to light, so colour checks later in the same test read the theme they would have read
    // without the pictures.
    harness_.setThemeMode(1);
    settleCards();
  }
  // Cards fade in from the theme blend's colour: wait until every card box has its colour.
  void settleCards() {
    for (int i = 0; i < 10; ++i) harness_.frame();
    // A wait that keeps the event loop running, so the fades can advance; a plain sleep would stop
    // them. The frame after it draws the colours they ended on.
    QTest::qWait(250);
    harness_.frame();
  }

  // Every row kind of the devices list: the active NAS on the LAN (admin, with a
  // registry key), another reached through the internet, a reset NAS, one needing
  // attention, one probed offline, one app-only offline and one not probed yet.
  void deviceRows() {
    // Gets no transport of its own: it becomes the active NAS below, and its LAN chip goes with
    // the page's live transport "lan" and default link "ethernet".
    NasSummary home = summary("home", "Home <b>NAS</b>", true, true);
    home.role = NasRole::admin;
    home.registryKey = QStringLiteral("reg-home");
    home.lanAddress = QStringLiteral("192.168.1.20");
    NasSummary studio = summary("studio", "Studio", true, true);
    studio.transport = ConnTransport::cloudflare;
    // An admin with a key, like home, so the test can show that the tombstone changes the chip,
    // the opacity and the remove action but leaves the members button.
    NasSummary old = summary("old", "Old box", false, true);
    old.role = NasRole::admin;
    old.registryKey = QStringLiteral("reg-old");
    old.tombstoneKind = QStringLiteral("reset");
    // Online on the LAN, so a transport chip would be possible; the row is expected to show the
    // attention chip instead.
    NasSummary repair = summary("repair", "Needs repair", true, true);
    repair.needsAttention = true;
    repair.transport = ConnTransport::lan;
    NasSummary cabin = summary("cabin", "Cabin", false, true);
    cabin.lanAddress = QStringLiteral("10.0.0.9");
    NasSummary phone = summary("phone", "Phone only", false, true);
    phone.appOnly = true;
    // Neither online nor probed. Its row must not read as offline yet: "Checking..." at full
    // opacity and no reconnect button.
    NasSummary fresh = summary("fresh", "Just added", false, false);
    set("rows", rowsOf({home, studio, old, repair, cabin, phone, fresh}));
    NasDetails homeDetails;
    homeDetails.disks = {drive("A", DiskStatus::healthy, 1, 2), drive("B", DiskStatus::healthy, 1, 2)};
    NasDetails cabinDetails;
    cabinDetails.disks = {drive("C", DiskStatus::healthy, 1, 2)};
    QVariantMap byId;
    byId.insert(QStringLiteral("home"), nasDetailsToQml(homeDetails));
    byId.insert(QStringLiteral("cabin"), nasDetailsToQml(cabinDetails));
    // An empty record is not the same as none. Studio's details are known and hold no disks, so
    // its line says "0 drives"; the rows missing from this map say "— drives".
    byId.insert(QStringLiteral("studio"), nasDetailsToQml(NasDetails()));
    set("detailsById", byId);
    set("selected", QStringLiteral("home"));
    set("live", QStringLiteral("lan"));
    set("active", QStringLiteral("home"));
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  QTemporaryDir dir_;
  AppGraph* graph_ = nullptr;
  // Null until load succeeds, and replaced by each further load.
  QQuickItem* page_ = nullptr;
};

// Checks the rows from a table first, then the buttons that differ between rows, then what taps
// report. The taps come after the pictures, and the log is cleared in between.
TEST_F(DashboardCardsPageTest, DeviceRowsShowOneChipTheirLineAndTheirActions) {
  ASSERT_TRUE(load());
  deviceRows();
  struct Row {
    const char* id;
    const char* chipKey;  // the chip's object name ending
    const char* chip;
    const char* line;
    double opacity;
  };
  const Row rows[] = {
      {"home", "-chip", "LAN", "192.168.1.20 · 2 drives", 1.0},
      {"studio", "-chip", "INTERNET", "Unknown IP · 0 drives", 1.0},
      {"old", "-chip", "Reset", "Unknown IP · — drives", 0.5},
      {"repair", "-attention", "Needs attention", "Unknown IP · — drives", 1.0},
      {"cabin", "-chip", "Offline", "10.0.0.9 · 1 drive", 0.5},
      {"phone", "-chip", "App only", "Unknown IP · — drives", 0.5},
      {"fresh", "-chip", "Checking...", "Unknown IP · — drives", 1.0},
  };
  for (const Row& r : rows) {
    const QString row = QStringLiteral("nas-card-") + QString::fromLatin1(r.id);
    // The two chips are named under different prefixes: "nas-card-home-chip" for the usual one but
    // "device-row-repair-attention" for the attention one, so the prefix depends on the ending.
    const QString chipName = (QString::fromLatin1(r.chipKey) == QLatin1String("-attention")
                                  ? QStringLiteral("device-row-") + QString::fromLatin1(r.id)
                                  : row) +
                             QString::fromLatin1(r.chipKey);
    ASSERT_TRUE(item(row)) << r.id;
    // The expected texts contain "·", "—" and the like, so they are read as UTF-8; the ids are
    // plain ASCII and can go through Latin-1.
    EXPECT_EQ(label(chipName), QString::fromUtf8(r.chip)) << r.id;
    EXPECT_EQ(text(row + QStringLiteral("-subtitle")), QString::fromUtf8(r.line)) << r.id;
    EXPECT_DOUBLE_EQ(item(row)->opacity(), r.opacity) << r.id;
  }
  // The name from the NAS is plain text.
  EXPECT_EQ(item("nas-card-home-name")->property("textFormat").toInt(), static_cast<int>(Qt::PlainText));
  // Only the selected row has a fill. Home is the selected one here, and studio's background has
  // an alpha of zero.
  EXPECT_NE(item("nas-card-home")->property("color").value<QColor>(), QColor(Qt::transparent));
  EXPECT_EQ(item("nas-card-studio")->property("color").value<QColor>().alpha(), 0);
  // Before the first probe the dot is the offline one at half opacity.
  EXPECT_DOUBLE_EQ(item("nas-card-fresh-dot")->opacity(), 0.5);
  EXPECT_FALSE(item("nas-card-fresh-dot")->property("online").toBool());
  EXPECT_DOUBLE_EQ(item("nas-card-home-dot")->opacity(), 1.0);

  // Actions: members for an admin with a key; delete only on the active row;
  // remove on the tombstone; reconnect when probed and offline.
  EXPECT_TRUE(shown(QStringLiteral("nas-card-home-members")));
  // Role and registry key decide about members, so the tombstoned row keeps the button.
  EXPECT_TRUE(shown(QStringLiteral("nas-card-old-members")));
  EXPECT_FALSE(shown(QStringLiteral("nas-card-studio-members")));
  EXPECT_TRUE(shown(QStringLiteral("nas-card-home-delete")));
  EXPECT_EQ(item("nas-card-home-delete")->property("tooltip").toString(), QStringLiteral("Delete this NAS"));
  for (const char* id : {"studio", "old", "repair", "cabin", "phone", "fresh"})
    EXPECT_FALSE(shown(QStringLiteral("nas-card-%1-delete").arg(QString::fromLatin1(id)))) << id;
  EXPECT_TRUE(shown(QStringLiteral("nas-card-old-remove")));
  // Old is probed and offline just like cabin, but its tombstone offers removal in place of
  // reconnecting.
  EXPECT_FALSE(shown(QStringLiteral("nas-card-old-reconnect")));
  EXPECT_TRUE(shown(QStringLiteral("nas-card-cabin-reconnect")));
  EXPECT_TRUE(shown(QStringLiteral("nas-card-phone-reconnect")));
  EXPECT_FALSE(shown(QStringLiteral("nas-card-fresh-reconnect")));
  EXPECT_FALSE(shown(QStringLiteral("nas-card-cabin-remove")));
  shoot(QStringLiteral("dashboard-devices-list"));

  // Taps: a row selects, a tombstoned one does not; the actions call back.
  clearCalls();
  tap(QStringLiteral("nas-card-studio-subtitle"));
  tap(QStringLiteral("nas-card-old-name"));
  tap(QStringLiteral("nas-card-old-remove"));
  tap(QStringLiteral("nas-card-cabin-reconnect"));
  tap(QStringLiteral("nas-card-home-delete"));
  tap(QStringLiteral("devices-list-add-nas"));
  // Six taps leave five entries: the one on the tombstoned row's name adds nothing. The reconnect
  // callback takes no id, so its entry names no NAS, and delete arrives as resetOrLeave with the
  // whole record, from which the page logs the id.
  EXPECT_EQ(calls(), "select:studio,remove:old,reconnect,resetOrLeave:home,add");
}

TEST_F(DashboardCardsPageTest, ActiveTombstoneMemberRowsAndWifi) {
  ASSERT_TRUE(load());
  // Online and, further down, active, yet the tombstone wins: the chip reads "Uninstalled" and
  // there is no delete button.
  NasSummary gone = summary("gone", "Gone", true, true);
  gone.tombstoneKind = QStringLiteral("uninstall");
  gone.role = NasRole::admin;  // no registry key: no members
  // Keeps the default role, which the row treats as a member's: the same button that says "Delete
  // this NAS" to an admin says "Leave this NAS" here.
  NasSummary shared = summary("shared", "Shared", true, true);
  set("rows", rowsOf({gone, shared}));
  set("live", QStringLiteral("origin"));
  set("link", QStringLiteral("wifi"));
  set("active", QStringLiteral("gone"));
  EXPECT_EQ(label(QStringLiteral("nas-card-gone-chip")), QStringLiteral("Uninstalled"));
  EXPECT_FALSE(shown(QStringLiteral("nas-card-gone-delete")));
  EXPECT_FALSE(shown(QStringLiteral("nas-card-gone-members")));
  // The member's row, active now: "Leave this NAS", and the live link's chip.
  set("active", QStringLiteral("shared"));
  EXPECT_TRUE(shown(QStringLiteral("nas-card-shared-delete")));
  EXPECT_EQ(item("nas-card-shared-delete")->property("tooltip").toString(), QStringLiteral("Leave this NAS"));
  // The row's own transport is not set; the chip follows the page's live transport and link,
  // "origin" over "wifi".
  EXPECT_EQ(label(QStringLiteral("nas-card-shared-chip")), QStringLiteral("WIFI"));
  // Online but the live transport is offline: no chip at all.
  set("live", QStringLiteral("offline"));
  EXPECT_FALSE(shown(QStringLiteral("nas-card-shared-chip")));
}

TEST_F(DashboardCardsPageTest, AttentionChipOpensRecovery) {
  ASSERT_TRUE(load());
  // Asked for once and the events drained before the state is read, so that work queued by its
  // first use lands before the test's signed-in state and not on top of it.
  graph_->auth().authController();
  test::drainEvents();
  // Starts from the current state and changes two fields, so the rest of what the controller holds
  // is written back as it was.
  AuthState state = graph_->auth().authController().state();
  state.status = AuthStatus::fullyAuthenticated;
  state.phoneVerified = true;
  graph_->auth().authController().setState(state);
  test::drainEvents();
  NasSummary repair = summary("repair", "Needs repair", true, true);
  repair.needsAttention = true;
  set("rows", rowsOf({repair}));
  // The test must leave "/" first. The tap is recognised by the route coming back to "/", and a
  // wait for "/" would succeed without any tap if the router were already there.
  graph_->router().go(QStringLiteral("/settings"));
  ASSERT_TRUE(test::waitUntil([&] { return graph_->router().location() == QStringLiteral("/settings"); }, 3000))
      << graph_->router().location().toStdString();
  // Without a recovery reported by the connection the recovery route sends the user
  // home, so the navigation shows as the way back to "/".
  tap(QStringLiteral("device-row-repair-attention"));
  EXPECT_TRUE(test::waitUntil([&] { return graph_->router().location() == QStringLiteral("/"); }, 3000))
      << graph_->router().location().toStdString();
}

// Works on a 360 px wide scroller whose pages are 326 px apart. With three cards the content is 3
// * 326 = 978 px, so the offset can reach at most 978 - 360 = 618, although page 2 would start at
// 652.
class DeviceScrollerTest : public DashboardCardsPageTest {
protected:
  // Sets the selection, live transport and active NAS before the rows, so the cards appear with
  // "one" already selected and the pager at offset 0. The ASSERT inside returns only from this
  // helper, not from the test that called it.
  void threeNas() {
    set("show", QStringLiteral("scroller"));
    set("scrollerWidth", 360);
    QList<NasSummary> list;
    for (const char* id : {"one", "two", "three"}) {
      NasSummary s = summary(id, id, true, true);
      s.role = NasRole::admin;
      s.registryKey = QStringLiteral("reg-") + s.id;
      list.append(s);
    }
    list[1].transport = ConnTransport::cloudflare;
    list[2].transport = ConnTransport::p2pDirect;
    set("live", QStringLiteral("lan"));
    set("active", QStringLiteral("one"));
    set("selected", QStringLiteral("one"));
    set("rows", rowsOf(list));
    list_ = item("device-scroller-list");
    ASSERT_TRUE(list_);
    // The width grows as the cards are laid out. Three cards give 978 px and two only 652, so
    // passing 900 means all three count.
    test::waitUntil([&] { return list_->property("contentWidth").toDouble() > 900; }, 3000);
  }
  // The list's horizontal position in pixels, page number times 326 except on the last page, where
  // it stops at 618.
  double offset() const { return list_->property("contentX").toDouble(); }
  // A movement that ended at the offset.
  void endMovementAt(double x) {
    // Moving contentX from code does not end a movement by itself, so the signal is raised by
    // hand. This tests the settling without depending on the speed or physics of a real flick.
    list_->setProperty("contentX", x);
    QMetaObject::invokeMethod(list_, "movementEnded");
    test::drainEvents();
  }
  // Belongs to the loaded page; it is valid from threeNas until another page is loaded.
  QQuickItem* list_ = nullptr;
};

TEST_F(DeviceScrollerTest, MovementSettlesOnTheNearestPageAndSelectsIt) {
  ASSERT_TRUE(load());
  threeNas();
  EXPECT_DOUBLE_EQ(list_->width(), 360);
  EXPECT_DOUBLE_EQ(list_->property("contentWidth").toDouble(), 3 * 326);
  const double maxOffset = 3 * 326 - 360;  // 618, short of page 2's 652
  clearCalls();
  // 500 / 326 is about 1.53, so the nearest page is 2. Its start at 652 lies beyond the end of the
  // content, so the list must come to rest at 618 and still count as page 2.
  endMovementAt(500);
  EXPECT_TRUE(test::waitUntil([&] { return std::abs(offset() - maxOffset) < 0.5; }, 3000)) << offset();
  EXPECT_EQ(calls(), "select:three");
  EXPECT_EQ(item("scroller")->property("currentPage").toInt(), 2);
  EXPECT_DOUBLE_EQ(item("device-scroller-dot-2")->height(), 5);
  // The current page's dot is 14 px wide and the others 5. The width is waited for because it
  // takes time to change, while the height is the same 5 from the start.
  EXPECT_TRUE(test::waitUntil([&] { return item("device-scroller-dot-2")->width() == 14; }, 2000));
  EXPECT_TRUE(test::waitUntil([&] { return item("device-scroller-dot-0")->width() == 5; }, 2000));
  shoot(QStringLiteral("dashboard-device-scroller"));

  // Ending exactly on a page: no animation, the page's NAS selected.
  clearCalls();
  endMovementAt(326);
  // Nothing to wait for here, since the offset should not move. The pause gives an unwanted
  // animation time to show itself before the exact comparison.
  QTest::qWait(300);
  test::drainEvents();
  EXPECT_DOUBLE_EQ(offset(), 326);
  EXPECT_EQ(calls(), "select:two");
  // Ending on the page of the NAS already selected selects nothing again.
  clearCalls();
  // 330 is 4 px past page 1, so the list slides back to 326. The page's selectNas callback had
  // stored "two" as the selection, which is why settling there again reports nothing.
  endMovementAt(330);
  EXPECT_TRUE(test::waitUntil([&] { return std::abs(offset() - 326) < 0.5; }, 3000)) << offset();
  EXPECT_EQ(calls(), "");
}

TEST_F(DeviceScrollerTest, SelectionMadeElsewhereMovesThePager) {
  ASSERT_TRUE(load());
  threeNas();
  EXPECT_DOUBLE_EQ(offset(), 0);
  clearCalls();
  set("selected", QStringLiteral("three"));
  // The last page again, reached by selection this time, with the same limit of 618 rather than
  // 652.
  EXPECT_TRUE(test::waitUntil([&] { return std::abs(offset() - 618) < 0.5; }, 3000)) << offset();
  EXPECT_EQ(item("scroller")->property("currentPage").toInt(), 2);
  set("selected", QStringLiteral("two"));
  EXPECT_TRUE(test::waitUntil([&] { return std::abs(offset() - 326) < 0.5; }, 3000)) << offset();
  EXPECT_EQ(calls(), "");  // following a selection selects nothing
  // Card taps open the NAS; the cards carry the members button of an admin.
  EXPECT_TRUE(item("device-card-two-members"));
  tap(QStringLiteral("device-card-two"));
  EXPECT_EQ(calls(), "open:two");
  clearCalls();
  // The button lies on the card, so a tap let through would have logged "open:two" a second time.
  // What it opens is the modal waited for below.
  tap(QStringLiteral("device-card-two-members"));
  EXPECT_EQ(calls(), "");  // the members button is not a tap on the card
  EXPECT_TRUE(test::waitUntil([&] { return harness_.findObject(QStringLiteral("appModal")) != nullptr; }, 3000));
}

// The scroller sits in a Loader that stays empty until made is set. Rows and selection are
// therefore in place when it is created, which is the case under test; the shared page would build
// it first and select later.
TEST_F(DeviceScrollerTest, CreatedOnTheSelectedPage) {
  ASSERT_TRUE(load(R"(
import Larkspen.Dashboard
Item {
    id: page
    property var rows: []
    property string selected
    property bool made: false
    Loader {
        active: page.made
        sourceComponent: DeviceScroller {
            objectName: "scroller"
            width: 360
            nasList: page.rows
            selectedNasId: page.selected
        }
    }
}
)"));
  set("rows", rowsOf({summary("a", "A", true, true), summary("b", "B", true, true), summary("c", "C", true, true)}));
  set("selected", QStringLiteral("b"));
  set("made", true);
  ASSERT_TRUE(item("scroller"));
  // "b" is at index 1, so the pager must start on page 1, at offset 1 * 326.
  EXPECT_EQ(item("scroller")->property("currentPage").toInt(), 1);
  EXPECT_TRUE(test::waitUntil([&] { return item("device-scroller-dot-1")->width() == 14; }, 2000));
  // The row starts on that page, and stays there once laid out.
  QQuickItem* list = item("device-scroller-list");
  ASSERT_TRUE(list);
  harness_.frame();
  EXPECT_DOUBLE_EQ(list->property("contentX").toDouble(), 326);
  // Checked twice on purpose: a layout that finishes late could put the list back to 0 after the
  // first check had passed.
  QTest::qWait(100);
  test::drainEvents();
  EXPECT_DOUBLE_EQ(list->property("contentX").toDouble(), 326);
}

// One page goes through three lists in turn: a lone tombstone stays in the scrolling list, a lone
// live NAS gets the separate full-width card, and an empty list takes no height. None of them has
// dots.
TEST_F(DeviceScrollerTest, LoneCardsHaveNoDots) {
  ASSERT_TRUE(load());
  set("show", QStringLiteral("scroller"));
  NasSummary gone = summary("gone", "Gone", false, true);
  gone.tombstoneKind = QStringLiteral("reset");
  set("rows", rowsOf({gone}));
  EXPECT_TRUE(shown(QStringLiteral("device-scroller-list")));
  EXPECT_TRUE(shown(QStringLiteral("device-card-gone")));
  EXPECT_EQ(label(QStringLiteral("device-card-gone-chip")), QStringLiteral("Reset"));
  EXPECT_FALSE(shown(QStringLiteral("device-card-gone-members")));
  EXPECT_FALSE(item("device-scroller-dot-0"));
  tap(QStringLiteral("device-card-gone-remove"));
  EXPECT_EQ(calls(), "remove:gone");

  set("rows", rowsOf({summary("live", "Live", true, true)}));
  EXPECT_FALSE(shown(QStringLiteral("device-scroller-list")));
  EXPECT_TRUE(shown(QStringLiteral("device-scroller-lone")));
  // The whole scroller width, since there is no neighbour to leave room for.
  EXPECT_DOUBLE_EQ(item("device-card-live")->width(), 360);
  EXPECT_FALSE(item("device-scroller-dot-0"));

  set("rows", QVariantList());
  EXPECT_DOUBLE_EQ(item("scroller")->implicitHeight(), 0);
  EXPECT_FALSE(item("device-card-live"));
  EXPECT_FALSE(shown(QStringLiteral("device-scroller-list")));
}

// The keys are the ones the page reads from its hero property. "copies" and "paused" are left out
// on purpose: the page turns a missing key into null, meaning not known, and a test adds just the
// one it needs.
QVariantMap heroOf(const QList<DiskHealth>& disks, bool known, bool online, bool probed, int method = 0) {
  QVariantMap hero;
  hero.insert(QStringLiteral("disks"), disksOf(disks));
  hero.insert(QStringLiteral("known"), known);
  hero.insert(QStringLiteral("online"), online);
  hero.insert(QStringLiteral("probed"), probed);
  hero.insert(QStringLiteral("appOnly"), false);
  hero.insert(QStringLiteral("method"), method);
  return hero;
}

TEST_F(DashboardCardsPageTest, StorageHeroStates) {
  ASSERT_TRUE(load());
  set("show", QStringLiteral("hero"));
  // Chosen for easy sums: 1200 + 800 = 2000 GB used of 4000 + 2000 = 6000 GB, which is 33% in the
  // donut. One drive is healthy and one unknown, hence "1/2 healthy · 1 unknown".
  const QList<DiskHealth> disks = {drive("Main", DiskStatus::healthy, 1200 * kGb, 4000 * kGb),
                                   drive("Backup", DiskStatus::unknown, 800 * kGb, 2000 * kGb)};
  // The expected text is built with formatBytes, so the test checks the sums and the wording, not
  // number formatting. The byte arrays are named variables because the table keeps bare pointers
  // into them.
  const QByteArray usedText = formatBytes(2000 * kGb).toUtf8();
  const QByteArray capacityText = (QStringLiteral(" of ") + formatBytes(6000 * kGb) + QStringLiteral(" used")).toUtf8();
  const char* used = usedText.constData();
  const char* capacity = capacityText.constData();
  struct Case {
    const char* name;
    QVariantMap hero;
    const char* status;
    const char* used;
    const char* capacity;
    const char* centre;
    bool red;
    // Compared only with zero: a positive number expects the first drive's bar to exist, zero
    // expects that it does not.
    int bars;
  };
  // Known details outlive the connection: "offline-old-details" keeps the figures and only turns
  // red and "Offline". Without details the probe decides, so an unprobed or still loading NAS says
  // "Checking…" and only a probed, offline one says "Offline".
  const Case cases[] = {
      {"never-probed", heroOf({}, false, false, false), "Checking…", "— / —", " — capacity not known yet", "—", false,
       0},
      {"offline-never-loaded", heroOf({}, false, false, true), "Offline", "— / —", "", "—", true, 0},
      {"offline-old-details", heroOf(disks, true, false, true), "Offline", used, capacity, "33%", true, 2},
      {"online-loading", heroOf({}, false, true, true), "Checking…", "— / —", " — capacity not known yet", "—", false,
       0},
      {"online-lan", heroOf(disks, true, true, true, 0), "1/2 healthy · 1 unknown", used, capacity, "33%", false, 2},
      {"online-relay", heroOf(disks, true, true, true, 2), "1/2 healthy · 1 unknown", used, capacity, "33%", false, 2},
      {"online-direct", heroOf(disks, true, true, true, 3), "1/2 healthy · 1 unknown", used, capacity, "33%", false, 2},
  };
  for (const Case& c : cases) {
    set("hero", c.hero);
    EXPECT_EQ(text(QStringLiteral("storage-hero-status")), QString::fromUtf8(c.status)) << c.name;
    EXPECT_EQ(text(QStringLiteral("storage-hero-used")), QString::fromUtf8(c.used)) << c.name;
    EXPECT_EQ(text(QStringLiteral("storage-hero-capacity")), QString::fromUtf8(c.capacity)) << c.name;
    // Looked up inside the hero's own donut, so a centre label belonging to some other donut
    // cannot be picked up.
    EXPECT_EQ(test::findItem(item("storage-hero-donut"), QStringLiteral("donutCenter"))->property("text").toString(),
              QString::fromUtf8(c.centre))
        << c.name;
    const QVariantList colours = item("storage-hero-gradient")->property("colors").toList();
    ASSERT_EQ(colours.size(), 3) << c.name;
    // The first of the three gradient colours tells the offline hero from the others; it must be
    // this red exactly when the case says so.
    EXPECT_EQ(colours[0].value<QColor>() == QColor(QStringLiteral("#F87171")), c.red) << c.name;
    EXPECT_EQ(item("storage-hero-drive-0") != nullptr, c.bars > 0) << c.name;
    EXPECT_FALSE(shown(QStringLiteral("storage-hero-copies"))) << c.name;
    // Text only in the on-hero colours (white, and white at 70 %).
    EXPECT_EQ(item("storage-hero-status")->property("color").value<QColor>(), QColor(Qt::white)) << c.name;
    EXPECT_EQ(item("storage-hero-used")->property("color").value<QColor>(), QColor(Qt::white)) << c.name;
    shoot(QStringLiteral("dashboard-storage-hero-") + QString::fromLatin1(c.name));
  }
  // Picture copies: the note alone when only paused, the size alone when only a size.
  QVariantMap paused = heroOf(disks, true, true, true);
  paused.insert(QStringLiteral("paused"), true);
  set("hero", paused);
  EXPECT_TRUE(shown(QStringLiteral("picture-copies-paused")));
  EXPECT_FALSE(shown(QStringLiteral("picture-copies-size")));
  QVariantMap sized = heroOf(disks, true, true, true);
  // Passed as a double, which is what a QML number is; 3,000,000,000 would not fit a 32-bit int.
  sized.insert(QStringLiteral("copies"), 3.0 * kGb);
  set("hero", sized);
  EXPECT_FALSE(shown(QStringLiteral("picture-copies-paused")));
  EXPECT_EQ(text(QStringLiteral("picture-copies-size")), QStringLiteral("Picture copies: ") + formatBytes(3 * kGb));
  clearCalls();
  tap(QStringLiteral("storage-hero-title"));
  EXPECT_EQ(calls(), "hero");
}

TEST_F(DashboardCardsPageTest, DiskRowsWideAndNarrow) {
  ASSERT_TRUE(load());
  set("show", QStringLiteral("disks"));
  // 45 of 100 GB gives the "45%" checked below. The filesystem is given in capitals to show that
  // the row prints it as "exFAT", and the removable flag is what makes the kind "USB".
  DiskHealth usb = drive("Stick", DiskStatus::healthy, 45 * kGb, 100 * kGb, "EXFAT");
  usb.isRemovable = true;
  usb.isReadOnly = true;
  // A total of zero has no percentage, so the trailing part with the bar is hidden and the narrow
  // row later shows the status alone.
  DiskHealth blank = drive("Blank", DiskStatus::warning, 0, 0, "btrfs");
  // Has sizes, but unreadable wins over them: the size line becomes "Can't read this drive" and
  // there is no percentage.
  DiskHealth broken = drive("Broken", DiskStatus::failing, 1, 2, "");
  broken.unreadable = true;
  // Without a filesystem the separator must go too, or the size line would end in a dangling " ·
  // ".
  DiskHealth odd = drive("Odd", DiskStatus::unknown, 950 * kGb, 1000 * kGb, "");
  set("disks", disksOf({usb, blank, broken, odd}));
  // Every row uses the same inner names, so the search starts from the row's own item. It is
  // repeated on each call because setting new disks may replace the items.
  const auto row = [&](int i, const char* name) {
    return test::findItem(item(QStringLiteral("disk-%1").arg(i)), QString::fromLatin1(name));
  };
  EXPECT_EQ(row(0, "diskKind")->property("label").toString(), QStringLiteral("USB"));
  EXPECT_TRUE(row(0, "diskReadOnly")->isVisible());
  EXPECT_TRUE(row(0, "diskSize")->property("text").toString().endsWith(QStringLiteral(" · exFAT")));
  EXPECT_EQ(row(0, "diskStatus")->property("text").toString(), QStringLiteral("Healthy"));
  EXPECT_TRUE(row(0, "diskTrailing")->isVisible());
  EXPECT_EQ(row(0, "diskPercent")->property("text").toString(), QStringLiteral("45%"));
  EXPECT_EQ(row(1, "diskKind")->property("label").toString(), QStringLiteral("Internal"));
  EXPECT_FALSE(row(1, "diskReadOnly")->isVisible());
  EXPECT_TRUE(row(1, "diskSize")->property("text").toString().endsWith(QStringLiteral(" · btrfs")));
  EXPECT_FALSE(row(1, "diskTrailing")->isVisible());
  EXPECT_EQ(row(2, "diskSize")->property("text").toString(), QStringLiteral("Can't read this drive"));
  EXPECT_FALSE(row(2, "diskTrailing")->isVisible());
  EXPECT_EQ(row(2, "diskStatus")->property("text").toString(), QStringLiteral("Failing"));
  EXPECT_FALSE(row(3, "diskSize")->property("text").toString().contains(QStringLiteral(" · ")));
  EXPECT_EQ(row(3, "diskStatus")->property("text").toString(), QStringLiteral("Health unknown"));
  // Unknown health is not painted as a problem: it shares the healthy row's background, while a
  // warning has a different one.
  EXPECT_EQ(item("disk-0")->property("color").value<QColor>(), item("disk-3")->property("color").value<QColor>());
  EXPECT_NE(item("disk-1")->property("color").value<QColor>(), item("disk-0")->property("color").value<QColor>());
  shoot(QStringLiteral("dashboard-disks-wide"));

  set("diskWidth", 270);  // rows below 280 px of their own width
  // In a narrow row the percentage moves from the hidden trailing part into the status line.
  EXPECT_EQ(row(0, "diskStatus")->property("text").toString(), QStringLiteral("45% full · Healthy"));
  EXPECT_FALSE(row(0, "diskTrailing")->isVisible());
  EXPECT_EQ(row(1, "diskStatus")->property("text").toString(), QStringLiteral("Warning"));
  shoot(QStringLiteral("dashboard-disks-narrow"));
  clearCalls();
  tap(QStringLiteral("disk-1"));
  EXPECT_EQ(calls(), "disk:Blank");
  set("disks", QVariantList());
  EXPECT_DOUBLE_EQ(item("disk-health-list")->implicitHeight(), 0);
  EXPECT_FALSE(item("disk-0"));
}

TEST_F(DashboardCardsPageTest, AlertsWithAndWithoutTheirLink) {
  ASSERT_TRUE(load());
  set("show", QStringLiteral("alerts"));
  EXPECT_TRUE(shown(QStringLiteral("alert-feed-empty")));
  EXPECT_EQ(text(QStringLiteral("alert-feed-empty")), QStringLiteral("No alerts"));
  shoot(QStringLiteral("dashboard-alerts-none"));
  // No action label, so no button may appear. The markup in the text is sample content for the
  // picture.
  const AlertItem info{AlertSeverity::info, QStringLiteral("Update ready"), QStringLiteral("<i>v2</i> is out"),
                       QString(), std::nullopt};
  set("alerts", QVariantList{alertItemToQml(info)});
  EXPECT_FALSE(shown(QStringLiteral("alert-feed-empty")));
  EXPECT_EQ(item("alert-0-icon")->property("glyph").toString(), QStringLiteral("info_outline"));
  EXPECT_EQ(text(QStringLiteral("alert-0-time")), QStringLiteral("just now"));
  EXPECT_FALSE(shown(QStringLiteral("alert-0-action")));
  const AlertItem full{AlertSeverity::warning, QStringLiteral("Storage almost full"),
                       QStringLiteral("Free some space."), QString(), QStringLiteral("Manage")};
  const AlertItem failing{AlertSeverity::critical, QStringLiteral("Disk failing"), QStringLiteral("Replace it."),
                          QString(), std::nullopt};
  set("alerts", QVariantList{alertItemToQml(full), alertItemToQml(failing), alertItemToQml(info)});
  EXPECT_EQ(item("alert-0-icon")->property("glyph").toString(), QStringLiteral("warning_amber"));
  EXPECT_EQ(item("alert-1-icon")->property("glyph").toString(), QStringLiteral("error_outline"));
  EXPECT_TRUE(shown(QStringLiteral("alert-0-action")));
  EXPECT_EQ(text(QStringLiteral("alert-0-action")), QStringLiteral("Manage"));
  EXPECT_FALSE(shown(QStringLiteral("alert-1-action")));
  shoot(QStringLiteral("dashboard-alerts-manage"));
  clearCalls();
  tap(QStringLiteral("alert-0-action"));
  // The callback receives the whole alert, and the page logs its title. That ties the tap to the
  // right row.
  EXPECT_EQ(calls(), "action:Storage almost full");
}

TEST_F(DashboardCardsPageTest, RecentFilesStripScrollsAndOpens) {
  ASSERT_TRUE(load(R"(
import Larkspen.Dashboard
Item {
    id: page
    property var calls: []
    property var files: {
        const out = []
        for (let i = 0; i < 8; ++i)
            out.push(FileKit.entryFromJson({ id: "f" + i, name: "photo-" + i + ".jpg", size_bytes: 2048 * (i + 1),
                                             updated_at: "2026-12-2" + i % 9 + "T10:00:00Z" }))
        return out
    }
    RecentFilesStrip {
        x: 16
        y: 16
        width: 500
        files: page.files
        openFile: function (e) { page.calls = page.calls.concat(["open:" + e.id]) }
    }
}
)",
                   600, 200));
  QQuickItem* list = item("recent-files-list");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->property("count").toInt(), 8);
  EXPECT_GT(list->property("contentWidth").toDouble(), list->width());  // it scrolls sideways
  tap(QStringLiteral("recent-file-1"));
  EXPECT_EQ(calls(), "open:f1");
  // Pressed 400 px into the 500 px list, so the 300 px pull to the left ends at 100, still inside
  // it.
  const QPoint from = harness_.at(list, 400, 28).toPoint();
  test::mouseDrag(harness_.window(), from, from - QPoint(300, 0));
  // Asks only for clear movement, not for 300 px: a drag begins after a threshold and the list may
  // go on moving afterwards.
  EXPECT_TRUE(test::waitUntil([&] { return list->property("contentX").toDouble() > 50; }, 3000));
}

// Recent activity over the graph's notifications controller, the owner signed in
// at a fake NAS that is the active NAS on the LAN.
class RecentActivityTest : public DashboardCardsPageTest {
protected:
  // The Loader waits for made so that the controller is there when the widget is created. The age
  // text is fixed at "1h", which keeps labels and pictures independent of the clock.
  static constexpr char kActivity[] = R"(
import Larkspen.Dashboard
Item {
    id: page
    property var controller: null
    property bool made: false
    Loader {
        active: page.made
        sourceComponent: recent
    }
    Component {
        id: recent
        RecentActivity {
        x: 16
        y: 16
        width: 480
        notifications: page.controller
        ageText: function (t) { return "1h" }
        }
    }
}
)";
  // Runs after the base constructor, so the graph exists. The routes go in before the owner signs
  // in and the NAS becomes active, so that a request following from either finds them.
  void SetUp() override {
    fk::FakeNas::Options options;
    options.deviceId = "nas-activity";
    nas_ = std::make_unique<fk::FakeNas>(options);
    fk::installNotificationRoutes(*nas_);
    test::signInOwner(*graph_, *nas_, *timers_);
    test::activateOnLan(*graph_, *nas_, *timers_);
  }
  NotificationsController& controller() { return graph_->notifications().notificationsController(); }
  fk::NotificationHistoryState& history() { return fk::notificationHistory(*nas_); }
  // Counts the requests for a page of history that the NAS has received. The history is shared
  // with the fake server, hence the lock; returning a number means nobody holds it afterwards.
  size_t pagesAsked() {
    std::lock_guard lock(history().mutex);
    return history().pagesAsked.size();
  }
  // The order inside matters: controller first, then made. The cast is needed because QML takes
  // the controller as a QObject pointer, not as its C++ type.
  QQuickItem* mount() {
    QQuickItem* root = load(kActivity, 600, 700);
    if (!root) return nullptr;
    root->setProperty("controller", QVariant::fromValue(static_cast<QObject*>(&controller())));
    root->setProperty("made", true);  // the screen hands the controller down at creation
    harness_.frame();
    return root;
  }
  std::unique_ptr<fk::FakeNas> nas_;
};

TEST_F(RecentActivityTest, EmptyListLoadsOnceAfterTheFirstFrame) {
  ASSERT_TRUE(mount());
  // Two waits, because between the request's arrival and its answer the list is still loading and
  // the empty text would not yet be a settled result.
  EXPECT_TRUE(test::waitUntil([&] { return pagesAsked() == 1; }, 5000));
  EXPECT_TRUE(test::waitUntil([&] { return !controller().state().isLoading; }, 5000));
  EXPECT_TRUE(shown(QStringLiteral("recent-activity-empty")));
  EXPECT_EQ(text(QStringLiteral("recent-activity-empty")), QStringLiteral("No recent activity yet"));
  shoot(QStringLiteral("dashboard-recent-activity-empty"));
  // Asked again after the pictures have drawn dozens of frames: a load tied to every frame, or to
  // the list still being empty, would have pushed the count past one.
  EXPECT_EQ(pagesAsked(), 1u);
}

TEST_F(RecentActivityTest, ViewAllLoadsAndOpensTheTapMarksReadAndOpensNothing) {
  {
    // The inner scope lets go of the lock before the page is mounted; held any longer, it would
    // block the server from answering the first request.
    std::lock_guard lock(history().mutex);
    // Newest first: n0 is stamped 10:06 and n6 10:00. Only n1 carries a read time, so the unread
    // mark can be checked both ways.
    for (int i = 0; i < 7; ++i)
      history().items.push_back(fk::notificationItem(
          "n" + std::to_string(i), "Subject <b>" + std::to_string(i) + "</b>", "Body " + std::to_string(i),
          "2026-12-28T10:0" + std::to_string(6 - i) + ":00Z", "drive_alert", i == 1 ? "2026-12-28T11:00:00Z" : ""));
  }
  ASSERT_TRUE(mount());
  // All seven reach the controller, so the missing sixth row below is the card's own limit and not
  // a short answer from the NAS.
  EXPECT_TRUE(test::waitUntil([&] { return controller().state().items.size() == 7; }, 5000));
  harness_.frame();
  EXPECT_TRUE(item("recent-activity-4"));
  EXPECT_FALSE(item("recent-activity-5"));  // the first five only
  EXPECT_TRUE(item("recent-activity-0")->property("unread").toBool());
  EXPECT_FALSE(item("recent-activity-1")->property("unread").toBool());
  EXPECT_EQ(item("recent-activity-0")->property("timeLabel").toString(), QStringLiteral("1h"));
  shoot(QStringLiteral("dashboard-recent-activity-full"));

  const QString location = graph_->router().location();
  tap(QStringLiteral("recent-activity-0"));
  EXPECT_TRUE(test::waitUntil(
      [&] {
        // Locked anew for each poll, so the server can record the read mark between two looks.
        std::lock_guard lock(history().mutex);
        return !history().readBodies.empty();
      },
      5000));
  {
    std::lock_guard lock(history().mutex);
    EXPECT_EQ(history().readBodies.front().value("id", ""), "n0");
  }
  // Both sides are checked: the NAS was told about n0, and the app's own copy turned to read.
  EXPECT_TRUE(test::waitUntil([&] { return controller().state().items.front().read; }, 5000));
  EXPECT_FALSE(harness_.findObject(QStringLiteral("notificationsSheet")));
  EXPECT_EQ(graph_->router().location(), location);

  // "View All" opens the real panel, which asks the NAS for the first page once.
  const size_t before = pagesAsked();
  // The count was taken just before, since mounting the card has already asked for a page of its
  // own.
  tap(QStringLiteral("recent-activity-view-all"));
  EXPECT_TRUE(test::waitUntil(
      [&] {
        QObject* sheet = harness_.findObject(QStringLiteral("notificationsSheet"));
        return sheet && sheet->property("visible").toBool();
      },
      3000));
  EXPECT_TRUE(test::waitUntil([&] { return pagesAsked() > before && !controller().state().isLoading; }, 5000));
  // Reaching one more request is not enough; the pause gives a second one time to arrive before
  // the exact count.
  QTest::qWait(100);
  test::drainEvents();
  EXPECT_EQ(pagesAsked(), before + 1);
}

}  // namespace
}  // namespace lk
