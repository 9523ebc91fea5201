// The home screen loaded through LarkspenApp over the graph's dashboard controller:
// the active NAS at a fake on its own loopback address, a second NAS that does not
// answer, polling that follows the shell's branch, the edge cases of the Part's
// states drawn from C++ state values, the disk tap's location table, the narrow
// layout with the mobile class forced; screenshots.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTemporaryDir>

#include "app/app_graph.h"
#include "app/router/app_routes.h"
#include "app/router/router.h"
#include "core/account/account_card.h"
#include "fakes/dashboard_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/notification_routes.h"
#include "features/dashboard/dashboard_cards.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/dashboard/dashboard_screen_model.h"
#include "features/shell/card_picture_test_fake.h"
#include "features/shell/shell_controller.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit2_test_support.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

constexpr char kPage[] = R"(
import Larkspen.Dashboard
DashboardScreen { anchors.fill: parent }
)";
constexpr char kMobilePage[] = R"(
import Larkspen.Dashboard
DashboardScreen { anchors.fill: parent; forceMobile: true }
)";

// These ids tie three things together: the id the fake NAS reports, the entries in the account
// card and the nas query in expected locations. They hold no characters that need encoding, so
// tests append them to a path as they stand.
constexpr char kHome[] = "nas-dash-home";
constexpr char kOffice[] = "nas-dash-office";

// The source is taken by reference and used inside a coroutine, so it must live until the task
// ends. The fixture's timers_ does, because the tests run the task to its end before they return.
QCoro::Task<void> virtualSleep(test::VirtualTimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

// The dashboard takes its file routes as function pointers. Filling them with the app's own path
// builders means the expected strings below also check the real encoding and query format.
FilesRoutes appRoutes() {
  return FilesRoutes{.filesForNas = &AppRoutes::filesForNasPath, .filesBrowse = &AppRoutes::filesBrowsePath};
}

TEST(DashboardDiskLocationTest, ByMountPathInTheSelectedNasGroups) {
  // "/mnt/a" is mounted on both "other" and "home", and "other" comes first. A search by mount
  // path alone would return o1 for the home NAS, so the table shows that the group is chosen by
  // NAS id before its drives are compared.
  const QList<DiskDriveGroup> groups = {
      {.nasId = "other", .isActive = false, .drives = {{.id = "o1", .name = "Other main", .mountPath = "/mnt/a"}}},
      {.nasId = "home",
       .isActive = true,
       .drives = {{.id = "h1", .name = "Main (D:)", .mountPath = "/mnt/a"},
                  {.id = "h 2", .name = "Backup", .mountPath = "/mnt/b"}}},
      {.nasId = "cabin", .isActive = false, .drives = {{.id = "c1", .name = "Cabin disk", .mountPath = "/mnt/c"}}},
  };
  // extra is the drive's name, handed over beside the location. It is set only where a drive
  // matched; the fallback to the NAS's file list carries nullopt. For example, "/mnt/b" on home
  // gives /files/browse/h%202 with "Backup", while "/mnt/z" gives /files?nas=home with no name.
  // The active NAS's drives need no nas query, and cabin's do.
  const struct {
    const char* name;
    const char* mountPath;
    const char* selected;
    const char* location;
    std::optional<QString> extra;
  } cases[] = {
      {"no mount path", "", "home", "/files?nas=home", std::nullopt},
      {"a drive of the active NAS", "/mnt/a", "home", "/files/browse/h1", QStringLiteral("Main (D:)")},
      {"an id that needs encoding", "/mnt/b", "home", "/files/browse/h%202", QStringLiteral("Backup")},
      {"a drive of another NAS", "/mnt/c", "cabin", "/files/browse/c1?nas=cabin", QStringLiteral("Cabin disk")},
      {"the same path on another NAS is not taken", "/mnt/a", "cabin", "/files?nas=cabin", std::nullopt},
      {"no drive matches", "/mnt/z", "home", "/files?nas=home", std::nullopt},
      {"no group of the NAS", "/mnt/a", "gone", "/files?nas=gone", std::nullopt},
  };
  for (const auto& c : cases) {
    DiskHealth disk;
    disk.mountPath = QString::fromLatin1(c.mountPath);
    EXPECT_EQ(diskFilesLocation(disk, QString::fromLatin1(c.selected), groups, appRoutes()),
              (DiskLocation{QString::fromLatin1(c.location), c.extra}))
        << c.name;
  }
  // With no groups at all, even a mount path that would otherwise match h1 falls back to the NAS's
  // file list.
  DiskHealth anyDisk;
  anyDisk.mountPath = QStringLiteral("/mnt/a");
  EXPECT_EQ(diskFilesLocation(anyDisk, QStringLiteral("home"), {}, appRoutes()).location, "/files?nas=home");
}

CardNasEntry entryAt(const QString& id, const QString& name, const QString& host, int port) {
  CardNasEntry entry;
  entry.deviceId = id;
  entry.name = name;
  entry.role = QStringLiteral("owner");
  entry.lan.ips = {host};
  entry.lan.port = port;
  return entry;
}

// Runs the app graph against one reachable fake NAS under virtual time. harness_ comes from the
// base class, so it is ready before this constructor uses its engine. Tests load a page with
// load() and then either let the controller fill it or put a state on it with draw().
class DashboardScreenPageTest : public test::PageTest {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // The order matters: the fake is made first because the card needs its port, its routes are
  // installed before anything can ask for them, and the graph must exist before the sign-in, the
  // LAN activation and the signed-in mark, which work on it.
  DashboardScreenPageTest() {
    fk::FakeNas::Options options;
    // Host and device id must equal those in the Home entry of the account card below, otherwise
    // the graph would look for the NAS somewhere else or under another id.
    options.host = "127.0.64.1";
    options.deviceId = kHome;
    options.name = "Home";
    home_ = std::make_unique<fk::FakeNas>(options);
    fk::installDashboardRoutes(*home_);
    fk::installNotificationRoutes(*home_);
    home_->withState([](fk::NasState& s) {
      s.drives = {{.id = "d1",
                   .name = "Main",
                   .totalBytes = 4'000'000'000'000,
                   .usedBytes = 1'000'000'000'000,
                   .label = "Main",
                   .mountPath = "/mnt/main"}};
    });
    officePort_ = fk::closedLoopbackPort();
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // The card is built when the store calls this function, not here. It captures the fixture and
    // reads home_ and officePort_, so both must be set by then and the fixture must outlive those
    // calls.
    overrides.accountCardStore = std::make_shared<test::ReadOnlyCardStore>([this] {
      AccountCard card;
      card.nases = {
          entryAt(QString::fromLatin1(kHome), QStringLiteral("Home"), QStringLiteral("127.0.64.1"), home_->port()),
          entryAt(QString::fromLatin1(kOffice), QStringLiteral("Office"), QStringLiteral("127.0.0.1"), officePort_)};
      card.activeDeviceId = QString::fromLatin1(kHome);
      return card;
    });
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::signInOwner(*graph_, *home_, *timers_);
    test::activateOnLan(*graph_, *home_, *timers_);
    test::markSignedIn(*graph_);
  }
  // A destructor's body runs before the members are destroyed, so events still queued are handled
  // while the fake, the timers and the messenger exist.
  ~DashboardScreenPageTest() override { test::drainEvents(); }

  // The harness deletes only the page loaded last.
  QQuickItem* load(const char* body = kPage, int width = 1280, int height = 800) {
    // page_ is a QPointer: it is null before the first load and after its page was deleted
    // elsewhere, and deleting null does nothing. The old page goes before the new one is made, so
    // tests also call load() with a bare Item to dispose of the dashboard.
    delete page_;
    page_ = qobject_cast<QQuickItem*>(harness_.loadKit(body, width, height));
    // A failed load is recorded with the harness's error text and null is returned, so callers
    // wrap the call in ASSERT_TRUE before they touch page_.
    if (!page_) ADD_FAILURE() << harness_.lastError().toStdString();
    harness_.frame();
    return page_;
  }
  DashboardController& controller() { return graph_->dashboard().dashboardController(); }
  // The count is copied out under the fake's mutex, so tests can compare plain numbers taken at
  // different moments.
  int64_t vitalsReads() {
    std::lock_guard lock(fk::dashboardVitals(*home_).mutex);
    return fk::dashboardVitals(*home_).reads;
  }
  // Null when no object has the name or when it is not a visual item. Code that dereferences the
  // result directly needs the item to be there.
  QQuickItem* item(const QString& name) const override { return qobject_cast<QQuickItem*>(harness_.findObject(name)); }
  // The item and its whole chain of parents must report visible. A name that is not found counts
  // as not shown, so a negative check passes both for a hidden item and for one that was never
  // created; a mistyped name would pass too.
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    if (!found) return false;
    for (QQuickItem* it = found; it; it = it->parentItem())
      if (!it->isVisible()) return false;
    return true;
  }
  QString tileValue(const QString& tile) const { return prop(tile, "value"); }
  // Draws the given state (as the model would hand it over) instead of the controller's.
  void draw(const DashboardState& state, std::optional<ConnTransport> live = ConnTransport::lan) {
    // The state goes through the model's own conversion, so the page gets the record shape it
    // expects. The last argument stays kHome, which equals none of the ids in the states drawn
    // here, not even "home". A live value of nullopt stands for no live connection.
    page_->setProperty(
        "dstate", DashboardScreenModel::stateRecord(state, live, ClientLink::ethernet, QString::fromLatin1(kHome)));
    harness_.frame();
  }
  void shoot(const QString& name) {
    for (const int mode : {1, 2}) {
      harness_.setThemeMode(mode);
      // The theme change is animated, so the shot waits for that flag to clear. The frames and the
      // real 250 ms after it give other transitions time to finish; virtual time does not move
      // these waits.
      test::waitUntil([&] { return !harness_.theme()->property("animating").toBool(); }, 3000);
      for (int i = 0; i < 10; ++i) harness_.frame();
      QTest::qWait(250);
      harness_.frame();
      EXPECT_FALSE(
          harness_.saveScreenshot(name + (mode == 1 ? QStringLiteral("-light") : QStringLiteral("-dark"))).isEmpty());
    }
    // Back to the light mode, so checks after the shots start from the same theme as before them.
    harness_.setThemeMode(1);
  }
  // At both window sizes of the screenshots.
  void shootBoth(const QString& name, const std::function<void()>& redraw = {}) {
    harness_.window()->resize(1280, 800);
    if (redraw) redraw();
    shoot(name + QStringLiteral("-1280"));
    harness_.window()->resize(900, 700);
    if (redraw) redraw();
    shoot(name + QStringLiteral("-900"));
    harness_.window()->resize(1280, 800);
  }

  // Shared with the graph through the overrides, so advancing it in a test is what makes the
  // controller's poll interval pass.
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  QTemporaryDir dir_;
  std::unique_ptr<fk::FakeNas> home_;
  int officePort_ = 0;
  // Not owned: the fixture neither deletes it nor resets it.
  AppGraph* graph_ = nullptr;
  QPointer<QQuickItem> page_;
};

TEST_F(DashboardScreenPageTest, ShowsTheActiveNasWithItsLiveVitals) {
  ASSERT_TRUE(load());
  ASSERT_TRUE(test::waitUntil([&] {
    return text("dashboard-title") == "Home" && controller().state().details.contains(kHome);
  })) << text("dashboard-title").toStdString();
  // Waited for separately, since the controller's state can hold the details before the tile has
  // been updated from them.
  ASSERT_TRUE(test::waitUntil([&] { return tileValue("vitals-cpu") == QStringLiteral("52.5°C"); }))
      << tileValue("vitals-cpu").toStdString();
  EXPECT_EQ(text("dashboard-header-status", "label"), "Online");
  EXPECT_TRUE(shown("dashboard-storage-row"));
  EXPECT_TRUE(shown("devices-list-card"));
  EXPECT_EQ(text("vitals-memory", "value"), "50%");
  EXPECT_EQ(text("vitals-cpu", "delta"), "Normal");
  EXPECT_TRUE(shown("dashboard-disk-health"));
  EXPECT_FALSE(shown("dashboard-offline-banner"));
  EXPECT_FALSE(shown("dashboard-error-view"));
  // The positions are measured only after the recent files have loaded and a frame has been laid
  // out, because replacing the placeholder can change the card's height and move what lies below
  // it.
  ASSERT_TRUE(test::waitUntil([&] { return !controller().state().recentFilesLoading; }));
  harness_.frame();
  // Top to bottom: the storage row, the vitals band, then the two columns side by side.
  auto top = [&](const char* name) { return item(QString::fromLatin1(name))->mapToScene({0, 0}); };
  auto bottom = [&](const char* name) {
    QQuickItem* it = item(QString::fromLatin1(name));
    return it->mapToScene({0, it->height()}).y();
  };
  EXPECT_GE(top("dashboard-vitals-band").y(), bottom("dashboard-storage-row"));
  EXPECT_GE(top("dashboard-recent-files").y(), bottom("dashboard-vitals-band"));
  EXPECT_GE(top("dashboard-disk-health").y(), bottom("dashboard-recent-files"));
  EXPECT_DOUBLE_EQ(top("alert-feed").y() > top("dashboard-recent-files").y(), true);
  // Starting past the right edge of the recent files proves a second column; the check on y alone
  // would also pass for a feed stacked underneath.
  EXPECT_GT(top("alert-feed").x(), top("dashboard-recent-files").x() + item("dashboard-recent-files")->width());
  // The hero and the device list share the row 3 to 2, for example 600 to 400. The tolerance
  // leaves room for rounded widths.
  EXPECT_NEAR(item("storage-hero")->width() / item("devices-list-card")->width(), 1.5, 0.01);
  shootBoth(QStringLiteral("dashboard-populated"));

  // "+ Add" and the profile button push their routes; a tap on the hero opens the files.
  tap(QStringLiteral("devices-list-add-nas"));
  EXPECT_EQ(graph_->router().location(), "/discovery");
  graph_->router().go(QStringLiteral("/"));
  test::drainEvents();
  tap(QStringLiteral("dashboard-profile"));
  EXPECT_EQ(graph_->router().location(), "/settings/profile");
}

TEST_F(DashboardScreenPageTest, PollingFollowsTheShellBranch) {
  ASSERT_TRUE(load());
  ShellController& shell = graph_->shell().shellController();
  ASSERT_EQ(shell.activeBranch(), 0);
  ASSERT_TRUE(test::waitUntil([&] { return controller().polling() && vitalsReads() >= 1; }));
  // Lets ms of virtual time go by without waiting that long. The reads it triggers travel to the
  // fake over real sockets, so checks for new reads follow it with waitUntil.
  auto pass = [&](qint64 ms) { test::runTaskVirtual(virtualSleep(*timers_, ms), *timers_, 300); };
  int64_t before = vitalsReads();
  pass(DashboardController::kPollMs);
  ASSERT_TRUE(test::waitUntil([&] { return vitalsReads() > before; }));

  shell.setActiveBranch(1);
  EXPECT_FALSE(controller().polling());
  // A read already under way when the branch changed is given the chance to arrive before the
  // count is taken; otherwise it could look like polling that went on.
  test::drainEvents();
  before = vitalsReads();
  // Three intervals, in which a timer left running would have produced several reads, so the exact
  // comparison below means something.
  pass(3 * DashboardController::kPollMs);
  EXPECT_EQ(vitalsReads(), before);

  shell.setActiveBranch(0);
  EXPECT_TRUE(controller().polling());
  pass(DashboardController::kPollMs);
  // before still holds the count from the pause. One read comes from returning to the branch and
  // one from the interval that passed; a timer that merely restarted would reach only before + 1.
  EXPECT_TRUE(test::waitUntil([&] { return vitalsReads() >= before + 2; })) << vitalsReads() - before;

  // Disposal stops it too.
  QPointer<QQuickItem> old = page_;
  ASSERT_TRUE(load("Item {}", 400, 300));
  delete old;
  EXPECT_TRUE(test::waitUntil([&] { return !controller().polling(); }));
}

// A stack cleared and pushed again: the next page is made before the old one goes.
constexpr char kRemadePage[] = R"(
import QtQuick
import Larkspen.Dashboard
Item {
    id: host
    anchors.fill: parent
    property var pages: []
    property Component page: Component { DashboardScreen { anchors.fill: parent } }
    function next() {
        const old = pages
        pages = [page.createObject(host)]
        for (const p of old) p.destroy()
    }
    Component.onCompleted: next()
}
)";

// The router makes the next page before the old one goes, and the controller keeps
// ticking meanwhile: the old page's going must not stop the polling the new one shows,
// nor may a tick reach the old page's records.
TEST_F(DashboardScreenPageTest, APageMadeAgainWhileTheControllerTicksKeepsPolling) {
  ASSERT_TRUE(load(kRemadePage));
  ASSERT_TRUE(test::waitUntil([&] { return controller().polling() && vitalsReads() >= 1; }));
  auto pass = [&](qint64 ms) { test::runTaskVirtual(virtualSleep(*timers_, ms), *timers_, 300); };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // page_ is the host Item here, so the screen is looked up beneath it. It must be found before
    // next() runs, while there is only one, and the QPointer then tells when it is really gone.
    QPointer<QQuickItem> old = test::findItem(page_, QStringLiteral("dashboard-screen"));
    ASSERT_TRUE(old);
    ASSERT_TRUE(QMetaObject::invokeMethod(page_, "next"));
    // QML's destroy() defers the deletion to the event loop, so next() returns with both pages
    // alive, and time advances from that point.
    pass(DashboardController::kPollMs);
    test::drainEvents();
    EXPECT_TRUE(old.isNull());
    EXPECT_TRUE(controller().polling());
    // Counted only after the old page has gone, so any growth comes from polling that survived its
    // removal.
    const int64_t before = vitalsReads();
    pass(DashboardController::kPollMs);
    EXPECT_TRUE(test::waitUntil([&] { return vitalsReads() > before; })) << vitalsReads() - before;
    harness_.frame();
    EXPECT_EQ(text("dashboard-title"), "Home");
  }
  // The last page going stops it.
  ASSERT_TRUE(load("Item {}", 400, 300));
  EXPECT_TRUE(test::waitUntil([&] { return !controller().polling(); }));
}

TEST_F(DashboardScreenPageTest, OpensTheNasAFileAndADisk) {
  ASSERT_TRUE(load());
  // The first selection must have settled, so that it cannot arrive later and replace the one
  // openNas() makes.
  ASSERT_TRUE(test::waitUntil([&] { return controller().state().selectedNasId == kHome; }));
  auto* model = qvariant_cast<DashboardScreenModel*>(page_->property("model"));
  ASSERT_TRUE(model);

  model->openNas(QString::fromLatin1(kOffice));  // not waited for: the location goes first
  // Checked without any wait, while the selection itself is awaited below. The selection stays on
  // Office after going back to "/", which the disk case at the end depends on.
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/files?nas=") + kOffice);
  ASSERT_TRUE(test::waitUntil([&] { return controller().state().selectedNasId == kOffice; }));
  graph_->router().go(QStringLiteral("/"));

  // A file opens the folder it lies in, so "folder 7" appears encoded as folder%207. A folder
  // opens itself: f2, not its parent "up". An entry without a parent leads to the folder route
  // with no id.
  FileEntry file;
  file.id = QStringLiteral("f1");
  file.parentId = QStringLiteral("folder 7");
  model->openFile(file);
  EXPECT_EQ(graph_->router().location(), "/files/folder?id=folder%207");
  FileEntry folder;
  folder.id = QStringLiteral("f2");
  folder.type = EntryType::folder;
  folder.parentId = QStringLiteral("up");
  model->openFile(folder);
  EXPECT_EQ(graph_->router().location(), "/files/folder?id=f2");
  FileEntry orphan;
  orphan.id = QStringLiteral("f3");
  model->openFile(orphan);
  EXPECT_EQ(graph_->router().location(), "/files/folder");

  // A disk without a mount path opens the NAS's files once the groups are there.
  graph_->router().go(QStringLiteral("/"));
  DiskHealth disk;
  disk.label = QStringLiteral("USB");
  model->openDisk(diskHealthToQml(disk));
  EXPECT_TRUE(test::waitUntil([&] { return graph_->router().location() == QStringLiteral("/files?nas=") + kOffice; }))
      << graph_->router().location().toStdString();
}

// probed defaults to true, so online = false means known to be offline; pass false for a NAS not
// asked yet. needsAttention is left for the caller to set.
NasSummary nas(const char* id, const char* name, bool online, bool probed = true) {
  NasSummary s;
  s.id = QString::fromLatin1(id);
  s.name = QString::fromLatin1(name);
  s.online = online;
  s.probed = probed;
  return s;
}

// Memory is 2 of 8, which is 25%, and the uptime is 25 hours. The last two figures are the
// download and upload rates in Mbps: 12.34 is shown as 12.3, and 0.5 as 500 Kbps.
NasDetails detailsWith(double cpu, bool withDrive) {
  VitalsReading reading;
  reading.cpuTempC = cpu;
  reading.memTotal = 8;
  reading.memUsed = 2;
  reading.uptimeSeconds = 90'000;
  if (withDrive)
    reading.disks = {DiskHealth{.label = "Main",
                                .mountPath = "/mnt/main",
                                .status = DiskStatus::healthy,
                                .usedBytes = 1'000'000'000'000,
                                .totalBytes = 4'000'000'000'000}};
  return nasDetailsFrom(reading, 12.34, 0.5);
}

// The states are drawn one after another on the same page, so each must also clear what the one
// before it showed. shootBoth() lets real time pass, so a new draw() comes before any further
// check.
TEST_F(DashboardScreenPageTest, EdgeCasesOfTheState) {
  ASSERT_TRUE(load());
  const QString band = QStringLiteral("dashboard-vitals-band");

  // The first load: no NAS, no error.
  DashboardState first;
  draw(first);
  EXPECT_EQ(text("dashboard-title"), "Dashboard");
  EXPECT_FALSE(shown("dashboard-header-status"));
  EXPECT_FALSE(shown("dashboard-storage-row"));
  EXPECT_TRUE(shown(band));
  // A missing temperature shows a dash instead of a number, while missing memory and network
  // figures show as zero.
  EXPECT_EQ(tileValue("vitals-cpu"), QStringLiteral("—"));
  EXPECT_EQ(text("vitals-cpu", "delta"), "");
  EXPECT_EQ(tileValue("vitals-memory"), "0%");
  EXPECT_DOUBLE_EQ(item("vitals-memory")->property("progress").toDouble(), 0.0);
  EXPECT_EQ(tileValue("vitals-network"), QStringLiteral("↓ 0 · ↑ 0"));
  EXPECT_EQ(text("vitals-network", "note"), "bps");
  EXPECT_EQ(tileValue("vitals-uptime"), "Loading...");
  EXPECT_TRUE(shown("alert-feed-empty"));
  EXPECT_EQ(text("alert-feed-empty"), "No alerts");
  EXPECT_EQ(test::findItems(harness_.window()->contentItem(), QStringLiteral("dashboard-recent-skeleton-tile")).size(),
            4);
  EXPECT_TRUE(shown("dashboard-recent-skeleton"));

  // No NAS and an error: the error view alone.
  DashboardState failed;
  failed.error = QStringLiteral("Could not load your dashboard. Check your connection and try again.");
  failed.switchError = QStringLiteral("Could not switch.");
  draw(failed);
  EXPECT_EQ(text("dashboard-title"), "Dashboard");
  EXPECT_TRUE(shown("dashboard-error-view"));
  EXPECT_TRUE(shown("dashboard-retry"));
  EXPECT_EQ(text("dashboard-error-text"), *failed.error);
  EXPECT_FALSE(shown("dashboard-switch-error"));
  EXPECT_FALSE(shown("dashboard-layout"));
  shootBoth(QStringLiteral("dashboard-error-view"), [&] { draw(failed); });

  // A NAS listed: the error is not shown, the switch error's banner is, above the layout.
  DashboardState listed = failed;
  // Both errors are still set from the state copied above. One listed NAS is enough to bring the
  // layout back, and only the switch error remains visible.
  listed.nasList = {nas("a", "Alpha", true), nas("b", "Beta", false)};
  listed.selectedNasId = QStringLiteral("a");
  listed.details.insert(QStringLiteral("a"), detailsWith(47.46, true));
  draw(listed);
  EXPECT_FALSE(shown("dashboard-error-view"));
  EXPECT_TRUE(shown("dashboard-switch-error"));
  EXPECT_TRUE(shown("dismiss-switch-error"));
  EXPECT_TRUE(shown("dashboard-layout"));
  EXPECT_EQ(tileValue("vitals-cpu"), QStringLiteral("47.5°C"));
  EXPECT_EQ(tileValue("vitals-network"), QStringLiteral("↓ 12.3 · ↑ 500"));
  EXPECT_EQ(text("vitals-network", "note"), QStringLiteral("Mbps ↓ / Kbps ↑"));
  shootBoth(QStringLiteral("dashboard-switch-error"), [&] { draw(listed); });

  // selectedNasId matching no NAS: the first NAS above the placeholder band, no banner.
  DashboardState unmatched = listed;
  unmatched.switchError.reset();
  // The details of "a" are still in the map, but they are looked up by the selected id, so the
  // tiles show placeholders although the title falls back to Alpha. Alpha is set offline to show
  // that banners follow the selection and not this fallback.
  unmatched.selectedNasId = QStringLiteral("nobody");
  unmatched.nasList[0].online = false;
  draw(unmatched);
  EXPECT_EQ(text("dashboard-title"), "Alpha");
  EXPECT_EQ(text("storage-hero-title"), QStringLiteral("Storage · Alpha"));
  EXPECT_TRUE(shown(band));
  EXPECT_EQ(tileValue("vitals-cpu"), QStringLiteral("—"));
  for (const char* banner : {"dashboard-offline-banner", "dashboard-stale-banner", "dashboard-attention-banner"})
    EXPECT_FALSE(shown(QString::fromLatin1(banner))) << banner;

  // Offline, never loaded and needing attention: the offline banner wins.
  DashboardState offline;
  // Details were never inserted, which is what separates this from the stale case further down:
  // nothing was loaded, so the band is hidden as well.
  offline.nasList = {nas("a", "Alpha", false)};
  offline.nasList[0].needsAttention = true;
  offline.selectedNasId = QStringLiteral("a");
  offline.recentFilesLoading = false;
  draw(offline);
  EXPECT_TRUE(shown("dashboard-offline-banner"));
  EXPECT_FALSE(shown("dashboard-attention-banner"));
  EXPECT_FALSE(shown(band));
  EXPECT_EQ(text("dashboard-header-status", "label"), "Offline");
  offline.nasList[0].needsAttention = false;
  shootBoth(QStringLiteral("dashboard-offline"), [&] { draw(offline, std::nullopt); });

  // Not the active one and not probed yet: "Checking..." over the offline banner.
  DashboardState checking;
  checking.nasList = {nas("home", "Home", true), nas("b", "Beta", false, false)};
  checking.selectedNasId = QStringLiteral("b");
  draw(checking);
  EXPECT_EQ(text("dashboard-header-status", "label"), "Checking...");
  EXPECT_TRUE(shown("dashboard-offline-banner"));
  EXPECT_EQ(text("dashboard-offline-banner", "message"), QStringLiteral("NAS is offline — no live data to show yet."));

  // Needs attention with nothing loaded.
  DashboardState attention;
  attention.nasList = {nas("a", "Alpha", true)};
  attention.nasList[0].needsAttention = true;
  attention.selectedNasId = QStringLiteral("a");
  // A failed read of the recent files removes the whole card and puts no error in its place.
  attention.recentFilesError = true;
  draw(attention);
  EXPECT_TRUE(shown("dashboard-attention-banner"));
  EXPECT_FALSE(shown(band));
  EXPECT_FALSE(shown("dashboard-recent-files"));  // header included
  shootBoth(QStringLiteral("dashboard-attention"), [&] { draw(attention); });

  // Offline with earlier details: the stale banner above the kept band; no drives, no
  // disk section.
  DashboardState stale;
  stale.nasList = {nas("a", "Alpha", false)};
  stale.selectedNasId = QStringLiteral("a");
  // Kept details turn the offline banner into the stale one. 61.0 reads "Warm" where the fake's
  // 52.5 read "Normal", and passing no drive is what hides the disk section.
  stale.details.insert(QStringLiteral("a"), detailsWith(61.0, false));
  stale.recentFilesLoading = false;
  draw(stale, std::nullopt);
  EXPECT_TRUE(shown("dashboard-stale-banner"));
  EXPECT_EQ(text("dashboard-stale-banner", "message"), QStringLiteral("NAS is offline — showing last-known data."));
  EXPECT_TRUE(shown(band));
  EXPECT_EQ(tileValue("vitals-cpu"), QStringLiteral("61.0°C"));
  EXPECT_EQ(text("vitals-cpu", "delta"), "Warm");
  EXPECT_FALSE(shown("dashboard-disk-health"));
  EXPECT_TRUE(shown("dashboard-recent-files"));
  EXPECT_FALSE(shown("dashboard-recent-skeleton"));
  shootBoth(QStringLiteral("dashboard-stale"), [&] { draw(stale, std::nullopt); });
}

TEST_F(DashboardScreenPageTest, NarrowLayoutWithTheMobileClassForced) {
  ASSERT_TRUE(load(kMobilePage, 390, 844));
  ASSERT_TRUE(test::waitUntil([&] { return controller().state().details.contains(kHome); }));
  harness_.frame();
  EXPECT_TRUE(shown("dashboard-mobile-header"));
  EXPECT_FALSE(shown("dashboard-page-header"));
  EXPECT_FALSE(shown("dashboard-wide-body"));
  EXPECT_EQ(text("dashboard-mobile-welcome"), "Welcome, there");
  EXPECT_EQ(text("dashboard-mobile-date"), dashboardDateLabel(QDate::currentDate()));
  EXPECT_TRUE(shown("dashboard-add-nas"));
  EXPECT_TRUE(shown("dashboard-notifications"));
  EXPECT_TRUE(shown("mobile-vitals-strip"));
  EXPECT_TRUE(shown("dashboard-pull-refresh"));
  EXPECT_FALSE(item("dashboard-notifications")->property("badgeDot").toBool());

  // An unread notice at the NAS puts the dot on the bell once the count is read.
  {
    fk::NotificationHistoryState& history = fk::notificationHistory(*home_);
    // The braces end the lock before loadInitial() runs; the fake answers from this same history
    // and must be able to take the mutex.
    std::lock_guard lock(history.mutex);
    history.items.push_back(fk::notificationItem("n1", "Disk almost full", "Main is 95% full", "2026-12-17T10:00:00Z"));
  }
  test::runTaskVirtual(graph_->notifications().notificationsController().loadInitial(), *timers_, 300);
  harness_.frame();
  EXPECT_TRUE(item("dashboard-notifications")->property("badgeDot").toBool());

  tap(QStringLiteral("dashboard-add-nas"));
  EXPECT_EQ(graph_->router().location(), "/discovery");
  graph_->router().go(QStringLiteral("/"));
  test::drainEvents();
  harness_.frame();
  // Uses shoot() directly, because shootBoth() would resize the window to 1280 and 900 and lose
  // the narrow width.
  shoot(QStringLiteral("dashboard-narrow-390"));
}

}  // namespace
}  // namespace lk
