// dashboard and discovery as the graph builds them: the vitals over the main client,
// the published state in the sidebar and the drive groups, the NAS list's fallback in
// the drive groups, and the discovery controller of a test run (whose sources are inert).

#include <gtest/gtest.h>

#include "app/app_graph.h"
#include "app/app_graph_nas_test_fixture.h"
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "core/storage/secure_storage.h"
#include "fakes/dashboard_routes.h"
#include "fakes/fake_nas.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/dashboard/dashboard_repository.h"
#include "features/discovery/discovery_controller.h"
#include "features/drives/drive_groups.h"
#include "features/shell/shell_controller.h"
#include "support/test_support.h"

namespace lk {
namespace {

constexpr const char* kNasId = "nas-dash-1";

// Signs an owner in on the fake and stores the token pair under the NAS id, so requests to it are
// authorised. Nothing is connected yet: a test that needs an active NAS calls configure() itself.
class AppGraphDashboardTest : public test::AppGraphNasFixture {
protected:
  AppGraphDashboardTest() : AppGraphNasFixture(kNasId) {
    fakes::installDashboardRoutes(*nas_);
    const auto user = nas_->addUser("owner@example.test", "Owner", "owner");
    const auto pair = nas_->signIn(user.id);
    run(graph_->nasTokenStore()->save(QString::fromLatin1(kNasId), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)));
  }
};

// configure() makes the fake the active NAS, which is what sends getDetails() over the main
// client. The reading of 61 degrees has to come out as warm, and the one drive keeps its label.
TEST_F(AppGraphDashboardTest, VitalsOfTheActiveNasGoOverTheMainClient) {
  run(graph_->connectionManager().configure(profile()));
  fakes::setVitalsBody(*nas_, R"({"CPUTempC": 61, "Drives": [{"Label": "Main", "TotalBytes": 4, "UsedBytes": 1}]})");
  const NasDetails details = run(graph_->dashboard().dashboardRepository()->getDetails(QString::fromLatin1(kNasId)));
  EXPECT_EQ(details.vitals.cpuStatus, VitalStatus::warm);
  ASSERT_EQ(details.disks.size(), 1);
  EXPECT_EQ(details.disks[0].label, "Main");
}

// Publishes a state made by hand, without a controller or a NAS. One drive with 3 of 4 bytes used
// gives the sidebar a fraction of 0.75, and the admin role of the selected row shows the admin
// entry.
TEST_F(AppGraphDashboardTest, ThePublishedStateReachesTheSidebarAndTheDriveGroups) {
  NasSummary row;
  row.id = QStringLiteral("nas-x");
  row.name = QStringLiteral("Studio");
  row.role = NasRole::admin;
  row.online = true;
  row.probed = true;
  DashboardState state;
  state.nasList = {row};
  state.selectedNasId = row.id;
  VitalsReading reading;
  reading.disks = {DiskHealth{.label = "A", .usedBytes = 3, .totalBytes = 4}};
  state.details.insert(row.id, nasDetailsFrom(reading, 0, 0));
  // Made before the state is published, because the graph passes a changed NAS list on only to a
  // drives module that already exists.
  DriveGroupsController& groups = graph_->drives().driveGroups();
  graph_->dashboard().publishState(state);

  ShellController& shell = graph_->shell().shellController();
  EXPECT_TRUE(shell.adminShown());
  EXPECT_TRUE(shell.storageShown());
  EXPECT_DOUBLE_EQ(shell.storageFraction(), 0.75);
  run(groups.reload());
  ASSERT_EQ(groups.state().groups.size(), 1);
  EXPECT_EQ(groups.state().groups[0].id, "nas-x");
  EXPECT_EQ(groups.state().groups[0].name, "Studio");
}

// No dashboard state was published, so the list the drive groups read first is empty and they turn
// to the dashboard repository, which here answers from the profile kept in secure storage.
TEST_F(AppGraphDashboardTest, WithoutACardTheDriveGroupsListTheCachedProfile) {
  ConnectionProfile cached = profile();
  cached.deviceName = QStringLiteral("Cellar");
  run(ConnectionProfile::persist(*graph_->secureStorage(), cached));
  DriveGroupsController& groups = graph_->drives().driveGroups();
  run(groups.reload());
  ASSERT_EQ(groups.state().groups.size(), 1);
  EXPECT_EQ(groups.state().groups[0].id, kNasId);
  EXPECT_EQ(groups.state().groups[0].name, "Cellar");
}

// The second read has to give the same controller, not a new one. The request count at the end
// covers all methods and paths, so neither the scan nor the automatic connection may have touched
// the fake NAS.
TEST_F(AppGraphDashboardTest, ATestRunsDiscoveryFindsNothingAndConnectsNowhere) {
  DiscoveryController& discovery = graph_->discovery().discoveryController();
  EXPECT_EQ(&graph_->discovery().discoveryController(), &discovery);
  run(discovery.scan());
  EXPECT_TRUE(discovery.state().devices.isEmpty());
  EXPECT_FALSE(run(discovery.tryAutoConnect()));
  EXPECT_EQ(nas_->server().requestCount("*", "*"), 0);
}

// Follows one controller through loading, polling and sign-out. The persisted profile supplies the
// row of the NAS list, while configure() makes that NAS the active one.
TEST_F(AppGraphDashboardTest, TheControllerPollsTheActiveNasAndGoesWithTheSignedInUser) {
  ConnectionProfile cached = profile();
  cached.deviceName = QStringLiteral("Cellar");
  run(ConnectionProfile::persist(*graph_->secureStorage(), cached));
  run(graph_->connectionManager().configure(profile()));
  DashboardController& controller = graph_->dashboard().dashboardController();
  ASSERT_TRUE(test::waitUntil([&] { return !controller.state().isLoading && !controller.state().recentFilesLoading; }));
  EXPECT_EQ(controller.state().selectedNasId, kNasId);
  ASSERT_EQ(controller.state().nasList.size(), 1);
  EXPECT_TRUE(controller.state().nasList[0].online);
  EXPECT_TRUE(controller.state().details.contains(kNasId));
  // Waited for and not compared directly, since the connection manager's copy of the selection may
  // follow the controller's state a little later.
  ASSERT_TRUE(test::waitUntil([&] { return graph_->connectionManager().dashboardSelectedNasId() == kNasId; }));
  EXPECT_EQ(graph_->dashboard().dashboardState().selectedNasId, kNasId);  // published

  auto reads = [&] {
    // The fake counts the reads under this mutex, so the test takes it as well.
    std::lock_guard lock(fakes::dashboardVitals(*nas_).mutex);
    return fakes::dashboardVitals(*nas_).reads;
  };
  const int64_t before = reads();
  // Polling reads once at the start and again after a full interval: the count goes from before to
  // before + 1, then to before + 2 once virtual time has moved by kPollMs.
  controller.startPolling();
  ASSERT_TRUE(test::waitUntil([&] { return reads() == before + 1; }));
  timers_->advance(DashboardController::kPollMs);
  ASSERT_TRUE(test::waitUntil([&] { return reads() == before + 2; }));
  controller.stopPolling();

  // Signing out disposes it: the next read is a fresh controller, and the mirrored
  // selection is emptied.
  emit graph_->signedOut();
  // The slot runs within the emit, so the controller is already gone here and the reference named
  // controller must not be used any more.
  EXPECT_EQ(graph_->dashboard().dashboardControllerIfMade(), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return graph_->connectionManager().dashboardSelectedNasId().isEmpty(); }));
  DashboardController& fresh = graph_->dashboard().dashboardController();
  EXPECT_TRUE(fresh.state().isLoading);
  ASSERT_TRUE(test::waitUntil([&] { return !fresh.state().isLoading; }));
  // The signal alone clears neither the cached profile nor the connection, so the fresh controller
  // finds the same NAS and selects it again.
  EXPECT_EQ(fresh.state().selectedNasId, kNasId);
}

}  // namespace
}  // namespace lk
