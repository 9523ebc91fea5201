/*
 * Loads the drives screen offscreen against three fake NAS servers and checks what it shows, where
 * a tap navigates and when it reads from the network again. The fixture wires a
 * DriveGroupsController to real repositories whose HTTP clients are signed in to the fakes, and
 * load() hands that controller and a Router to the QML page. Tests then act through taps, drags or
 * controller calls, and judge the outcome by item lookups, the router's location and the request
 * counts kept by the fake servers. Timers come from one shared virtual source, so reloads are run
 * through it or awaited before anything is checked.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <map>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "features/files/drive_browse_cache.h"
#include "features/files/files_repository.h"
#include "features/drives/drive_groups.h"
#include "features/drives/drives_repository.h"
#include "features/shell/shell_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit2_test_support.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

// The root item starts without a router, route or controller; load() sets those as properties
// after creation.
constexpr char kPage[] = R"(
import Larkspen.Drives
NasDrivesScreen {
    anchors.fill: parent
}
)";

// The dashboard repository's list when the dashboard's is empty: none either.
QCoro::Task<QList<DriveGroupsNas>> noNas(std::shared_ptr<int> reads) {
  // The counter is a shared pointer taken by value, so the coroutine holds its own share and the
  // increment can't outlive its target.
  ++*reads;
  co_return QList<DriveGroupsNas>();
}

// The drives page over three fake NAS: the active one, another with a data-plane
// session, and one that is offline.
class DrivesPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // themeMode goes straight to the harness: 1 is the light theme, 2 the dark one. Tests may still
  // change nasList_ before calling load(), since the controller reads it through a closure.
  explicit DrivesPageTest(int themeMode = 1) : harness_(themeMode) {
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    // Even the offline NAS gets routes, a user and a client; what makes it offline is its nasList_
    // entry and the null client the repository gets for it.
    for (fakes::FakeNas* nas : {&active_, &other_, &offline_}) {
      fakes::installDataPlaneRoutes(*nas);
      const auto user = nas->addUser("owner@example.test", "Owner", "owner");
      clients_[nas->deviceId()] = test::nasTestClient(nas->baseUrl(), nas->signIn(user.id).accessToken, *timers_);
    }
    // The three drives cover different cases: a1 is a quarter full (1 of 4 GB), a2 is unavailable,
    // and a3 is removable, read-only and reports 0 of 0 bytes, which its usage bar must show as 0.
    // The names are empty, so the label is what identifies a drive.
    active_.withState([](fakes::NasState& s) {
      s.drives = {{.id = "a1", .name = "", .totalBytes = 4'000'000'000, .usedBytes = 1'000'000'000, .label = "Main"},
                  {.id = "a2", .name = "", .label = "Unplugged", .isAvailable = false},
                  {.id = "a3",
                   .name = "",
                   .totalBytes = 0,
                   .usedBytes = 0,
                   .label = "Stick",
                   .mountPath = "e:\\",
                   .isRemovable = true,
                   .readOnly = true}};
    });
    other_.withState([](fakes::NasState& s) {
      s.drives = {
          {.id = "b1", .name = "", .totalBytes = 8'000'000'000, .usedBytes = 6'000'000'000, .label = "Archive"}};
    });
    // The active NAS's drives have top folders for the background browse.
    fakes::installFileApiRoutes(active_);
    // a2 gets no root folder because an unavailable drive must not be browsed.
    fakes::addDriveRoot(active_, "a1", "a1-root");
    fakes::addDriveRoot(active_, "a3", "a3-root");
    files_ = std::make_shared<FilesRepository>([this] { return clients_.at(active_.deviceId()); }, nullptr, *timers_);
    // The first closure serves the active NAS. The second looks up a NAS by id and has a client
    // just for other_; another id, such as the offline one, yields null.
    repository_ =
        std::make_shared<DrivesRepository>([this] { return clients_.at(active_.deviceId()); },
                                           [this](const QString& nasId) -> std::shared_ptr<HttpClient> {
                                             return nasId == id(other_) ? clients_.at(other_.deviceId()) : nullptr;
                                           });
    // The closures capture the fixture and look up its members when called, so they see the
    // current nasList_ and repository. The controller must therefore be destroyed before those
    // members, which the destructor does explicitly.
    groups_ = std::make_unique<DriveGroupsController>(DriveGroupsController::Deps{
        .repository = [this] { return repository_; },
        .dashboardNasList = [this] { return nasList_; },
        .getNasList = [this] { return noNas(nasListReads_); },
        .activeUrl = [] { return QStringLiteral("http://127.0.0.1:1"); },
        .activeDeviceId = [this] { return std::optional<QString>(id(active_)); },
        .prefetch =
            [this](const QString& nasId, const QStringList& driveIds) {
              // The browse callback holds its own share of the files repository, so a background
              // browse that is still running keeps it alive.
              std::shared_ptr<FilesRepository> files = files_;
              graph_->files().driveBrowseCache().prefetchDrives(
                  nasId, driveIds,
                  [files](std::optional<QString> driveId) { return files->browse(std::move(driveId)); });
            },
    });
    nasList_ = {{.id = id(active_), .name = "Home", .online = true, .probed = true},
                {.id = id(other_), .name = "Office", .online = true, .probed = true},
                {.id = id(offline_), .name = "Cabin", .online = false, .probed = true}};
    // The router takes a copy of these inputs each time it asks, and they describe a fully
    // signed-in user with a verified phone.
    inputs_.auth.status = AuthStatus::fullyAuthenticated;
    inputs_.auth.phoneVerified = true;
    router_ = std::make_unique<Router>(Router::Deps{.inputs = [this] { return inputs_; }});
  }
  ~DrivesPageTest() override {
    // The order matters: the bug report reset still needs the timers, the controller goes before
    // the events are drained so that queued work runs without it, and the clients are closed last
    // because that work may still use them.
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
    groups_.reset();
    test::drainEvents();
    for (auto& [key, client] : clients_) client->close();
  }

  static QString id(const fakes::FakeNas& nas) { return QString::fromStdString(nas.deviceId()); }

  // Returns null after recording a failure if the QML doesn't load, so callers wrap it in
  // ASSERT_TRUE. The router and route are set before the controller, so both are in place when the
  // first list arrives. Background browses may still be running on return.
  QQuickItem* load(const QString& focusNas = QString()) {
    page_ = qobject_cast<QQuickItem*>(harness_.loadKit(kPage, 900, 760));
    if (!page_) {
      ADD_FAILURE() << harness_.lastError().toStdString();
      return nullptr;
    }
    page_->setProperty("router", QVariant::fromValue<QObject*>(router_.get()));
    if (!focusNas.isEmpty())
      page_->setProperty("route",
                         QVariantMap{{QStringLiteral("arguments"), QVariantMap{{QStringLiteral("nasId"), focusNas}}}});
    page_->setProperty("groupsController", QVariant::fromValue<QObject*>(groups_.get()));
    groups_->inputsChanged();
    EXPECT_TRUE(test::waitUntil([this] { return groups_->state().hasValue; }));
    harness_.frame();
    return page_;
  }
  // Searches the whole window and gives null when nothing matches, which tests use to show that an
  // item doesn't exist.
  QQuickItem* item(const QString& name) const { return test::findItem(harness_.window()->contentItem(), name); }
  // A missing target fails the test but returns from this helper alone; the calling test carries
  // on.
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target) << name.toStdString();
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    harness_.frame();
  }

  // The count is cumulative, so tests compare it with a value taken beforehand.
  int driveReads(fakes::FakeNas& nas) const { return nas.server().requestCount("GET", "/api/v1/drives"); }
  // Browses of that drive at the NAS.
  int browses(fakes::FakeNas& nas, const std::string& driveId) const {
    int count = 0;
    for (const auto& request : nas.server().requests("GET", fakes::kFilesBrowseRoute))
      if (request.queryValue("drive_id") == driveId) ++count;
    return count;
  }
  // Unlike item(), this is also false for an item that exists but is hidden.
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }

  // Members are destroyed in reverse order, so the timers, messenger and directory given to the
  // graph outlast the harness.
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QObject messenger_;
  QTemporaryDir dir_;
  test::KitHarness harness_;
  AppGraph* graph_ = nullptr;
  QList<DriveGroupsNas> nasList_;
  fakes::FakeNas active_, other_, offline_;
  std::map<std::string, std::shared_ptr<HttpClient>> clients_;
  std::shared_ptr<FilesRepository> files_;
  std::shared_ptr<DrivesRepository> repository_;
  std::shared_ptr<int> nasListReads_ = std::make_shared<int>(0);
  std::unique_ptr<DriveGroupsController> groups_;
  RedirectInputs inputs_;
  std::unique_ptr<Router> router_;
  QQuickItem* page_ = nullptr;
};

TEST_F(DrivesPageTest, ShowsEveryNasAndOpensADriveOnItsOwnNas) {
  ASSERT_TRUE(load());
  ASSERT_TRUE(item("nas-drives-list"));
  for (const QString& nas : {id(active_), id(other_), id(offline_)}) {
    EXPECT_TRUE(item("nas-focus-" + nas)) << nas.toStdString();
    EXPECT_TRUE(item("nas-" + nas)) << nas.toStdString();
  }
  EXPECT_TRUE(item(QStringLiteral("drive-a1")));
  EXPECT_TRUE(item(QStringLiteral("drive-a3")));
  EXPECT_FALSE(item(QStringLiteral("drive-a2")));
  EXPECT_TRUE(item(QStringLiteral("drive-b1")));
  QQuickItem* stick = item(QStringLiteral("drive-a3"));
  ASSERT_TRUE(stick);
  EXPECT_TRUE(test::findItem(stick, QStringLiteral("driveReadOnly"))->isVisible());
  EXPECT_DOUBLE_EQ(test::findItem(stick, QStringLiteral("driveUsageBar"))->property("value").toDouble(), 0);
  EXPECT_FALSE(test::findItem(item(QStringLiteral("drive-a1")), QStringLiteral("driveReadOnly"))->isVisible());
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("drives-three-nas-light")).isEmpty());

  // The page is loaded directly rather than through a router view, so a tap changes the router's
  // location while the drives stay on screen for the next tap.
  tap(QStringLiteral("drive-a1"));
  EXPECT_EQ(router_->location(), QStringLiteral("/files/browse/a1"));
  ASSERT_NE(router_->current(), nullptr);
  // The drive's name is empty, so its label travels along as the extra.
  EXPECT_EQ(router_->current()->extra.toString(), QStringLiteral("Main"));
  router_->pop();
  harness_.frame();
  tap(QStringLiteral("drive-b1"));
  // A drive on a NAS other than the active one needs the nas query; a1 above opens without it.
  EXPECT_EQ(router_->location(), QStringLiteral("/files/browse/b1?nas=") + id(other_));
}

TEST_F(DrivesPageTest, ACardKeepsItsFoldAndRetryReloads) {
  ASSERT_TRUE(load());
  QQuickItem* card = item("nas-" + id(active_));
  ASSERT_TRUE(card);
  // Each card may have a header of this name; the lookup is expected to find the active NAS's, as
  // the checks on both cards confirm.
  tap(QStringLiteral("nasHeader"));
  EXPECT_FALSE(card->property("expanded").toBool());
  // A recomputed list keeps the fold.
  test::runTaskVirtual(groups_->reload(), *timers_);
  harness_.frame();
  // Looked up again because the reload may have replaced the card.
  card = item("nas-" + id(active_));
  EXPECT_FALSE(card->property("expanded").toBool());
  EXPECT_TRUE(item("nas-" + id(other_))->property("expanded").toBool());
}

TEST_F(DrivesPageTest, ComingIntoFilesFromAnotherBranchReloadsButReselectingDoesNot) {
  ASSERT_TRUE(load());
  ShellController& shell = graph_->shell().shellController();
  const int before = driveReads(active_);
  // Leaving for branch 0 first makes the next call a real change of branch.
  shell.setActiveBranch(0);
  shell.setActiveBranch(1);
  ASSERT_TRUE(test::waitUntil([&] { return driveReads(active_) == before + 1 && !groups_->state().isLoading; }));
  shell.setActiveBranch(1);
  // Gives an unwanted reload the chance to send its request before the count is checked.
  test::drainEvents();
  EXPECT_EQ(driveReads(active_), before + 1);
}

// A reload shows the list it had (no spinner) until the new one lands.
TEST_F(DrivesPageTest, AReloadKeepsTheListOnScreen) {
  ASSERT_TRUE(load());
  // Holding the response freezes the reload midway, so the loading state can be inspected.
  active_.server().setFault("GET", "/api/v1/drives", {.hold = true});
  groups_->invalidate();
  ASSERT_TRUE(test::waitUntil([&] { return active_.server().heldCount("GET", "/api/v1/drives") == 1; }));
  harness_.frame();
  EXPECT_TRUE(groups_->state().isLoading);
  EXPECT_FALSE(shown(QStringLiteral("nas-drives-loading")));
  EXPECT_TRUE(shown(QStringLiteral("nas-drives-list")));
  EXPECT_TRUE(shown(QStringLiteral("drive-a1")));
  // Cleared before the release so that a later read isn't held as well.
  active_.server().clearFaults();
  active_.server().release("GET", "/api/v1/drives");
  ASSERT_TRUE(test::waitUntil([&] { return !groups_->state().isLoading; }));
  harness_.frame();
  EXPECT_TRUE(shown(QStringLiteral("drive-a1")));
}

// No NAS at all: the empty state sits in the pull-to-refresh area, and a pull reads
// the list again.
TEST_F(DrivesPageTest, NoNasShowsTheEmptyStateThatAPullReloads) {
  // Must come before load(), which triggers the first read of the list.
  nasList_.clear();
  ASSERT_TRUE(load());
  QQuickItem* empty = item(QStringLiteral("nas-drives-empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->property("title").toString(), QStringLiteral("No NAS connected yet"));
  QQuickItem* pull = item(QStringLiteral("app-pull-refresh"));
  ASSERT_TRUE(pull);
  EXPECT_TRUE(pull->isAncestorOf(empty));
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("drives-empty-light")).isEmpty());
  const int before = *nasListReads_;
  // A downward drag of 260 px in the middle of the 900 px wide page.
  test::mouseDrag(harness_.window(), QPoint(450, 60), QPoint(450, 320));
  ASSERT_TRUE(test::waitUntil([&] { return *nasListReads_ == before + 1 && !pull->property("refreshing").toBool(); }));
  EXPECT_TRUE(shown(QStringLiteral("nas-drives-empty")));
}

// Each available drive of the active NAS is browsed once in the background; a
// recomputed list finds them cached, and no other NAS's drive is browsed.
TEST_F(DrivesPageTest, TheActiveDrivesAreBrowsedOnceInTheBackground) {
  ASSERT_TRUE(load());
  // load() doesn't wait for the prefetch, so the browses are awaited here.
  ASSERT_TRUE(test::waitUntil([&] { return browses(active_, "a1") == 1 && browses(active_, "a3") == 1; }));
  test::runTaskVirtual(groups_->reload(), *timers_);
  test::drainEvents();
  EXPECT_EQ(browses(active_, "a1"), 1);
  EXPECT_EQ(browses(active_, "a3"), 1);
  EXPECT_EQ(browses(active_, "a2"), 0);  // not available
  EXPECT_EQ(other_.server().requestCount("GET", fakes::kFilesBrowseRoute), 0);
  EXPECT_TRUE(graph_->files().driveBrowseCache().read(id(active_), QStringLiteral("a1")).has_value());
}

TEST_F(DrivesPageTest, TheNasOfTheRouteIsScrolledToTheTop) {
  // Far below the first screen, with enough cards after it to reach the top.
  for (int i = 0; i < 30; ++i)
    nasList_.append({.id = QStringLiteral("far-%1").arg(i), .name = QStringLiteral("Far %1").arg(i), .probed = true});
  // nasList_ now has 33 entries, with far-10 at index 13 and 19 more after it.
  ASSERT_TRUE(load(QStringLiteral("far-10")));
  harness_.frame();
  harness_.frame();
  QQuickItem* list = item(QStringLiteral("nas-drives-list"));
  QQuickItem* marked = item(QStringLiteral("nas-focus-far-10"));
  ASSERT_TRUE(list);
  ASSERT_TRUE(marked);
  // Rules out a list that never scrolled, where both positions below could be 0 and still match.
  EXPECT_GT(list->property("contentY").toDouble(), 0);
  EXPECT_NEAR(marked->y(), list->property("contentY").toDouble(), 1.0);
}

// Runs the same fixture with theme mode 2.
class DrivesPageDarkTest : public DrivesPageTest {
protected:
  DrivesPageDarkTest() : DrivesPageTest(2) {}
};

TEST_F(DrivesPageDarkTest, TheDrivesInTheDarkTheme) {
  ASSERT_TRUE(load());
  EXPECT_FALSE(harness_.saveScreenshot(QStringLiteral("drives-three-nas-dark")).isEmpty());
}

}  // namespace
}  // namespace lk
