// folder sync: the graph's one sync agent, started and stopped by the root's seams,
// driven by the tray's actions, with the active NAS's device id from the profile.

#include <gtest/gtest.h>

#include <QDir>

#include "app/app_graph_nas_test_fixture.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "fakes/file_api_routes.h"
#include "fakes/sync_routes.h"
#include "features/sync/sync_agent.h"
#include "features/sync/sync_pair_store.h"

namespace lk {
namespace {

// Drives the graph's folder sync agent through the root's seams and the tray's actions against a
// fake NAS. The constructor swaps the fixture's graph for one whose paths lie in a temporary
// folder, and SetUp adds sync folder "sf-1", a signed-in user, the connection and a local folder.
// The test stores a pair, acts through the graph, then judges the outcome by the pair read back
// and by how often the NAS was asked for the folder's index.
class AppGraphSyncTest : public test::AppGraphNasFixture {
protected:
  AppGraphSyncTest() : AppGraphNasFixture("nas-sync-1") {
    // The new graph is complete before the assignment destroys the old one, so for a moment both
    // exist on the same timers and messenger.
    graph_ = std::make_unique<AppGraph>(AppGraph::Overrides{.timers = timers_,
                                                            .messenger = &messenger_,
                                                            .secureStorage = std::make_shared<MemorySecureStorage>(),
                                                            .paths = std::make_shared<FixedAppPaths>(dir_.path())});
  }

  void SetUp() override {
    fakes::installSyncRoutes(*nas_);
    {
      fakes::SyncRouteState& st = fakes::syncRouteState(*nas_);
      std::lock_guard lock(st.mutex);
      st.folders.push_back({"sf-1", fakes::kDefaultRootId, true});
    }
    const std::string user = nas_->addUser("owner@example.test", "Owner", "admin").id;
    const auto pair = nas_->signIn(user);
    run(graph_->nasTokenStore()->save(QString::fromStdString(deviceId_), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)));
    run(graph_->connectionManager().configure(profile()));
    // pair() names this folder as its local root, so it is made before a pair is stored.
    QDir().mkpath(dir_.path() + QStringLiteral("/local"));
  }
  // dir_ belongs to this class and graph_ to the base, so without the reset the folder would be
  // destroyed while the graph still existed.
  ~AppGraphSyncTest() override {
    graph_.reset();  // before its folder goes
    test::drainEvents();
  }

  SyncPair pair(const QString& device) const {
    SyncPair p;
    p.id = QStringLiteral("pair-1");
    p.nasDeviceId = device;
    p.syncFolderId = QStringLiteral("sf-1");
    p.nasFolderId = QString::fromLatin1(fakes::kDefaultRootId);
    p.localRoot = dir_.path() + QStringLiteral("/local");
    return p;
  }
  void store(const SyncPair& p) {
    run(graph_->sync().syncPairStore().put(p));
    run(graph_->sync().syncPairStore().flush());
  }
  SyncPair stored() {
    // With nothing stored a default pair comes back, so an expectation fails on its value and
    // first() is not called on an empty list.
    const QList<SyncPair> pairs = run(graph_->syncPairStore().pairs());
    return pairs.isEmpty() ? SyncPair() : pairs.first();
  }
  int indexReads() { return nas_->server().requestCount("GET", "/api/v1/sync/folders/sf-1/index"); }

  test::TempDir dir_;
};

TEST_F(AppGraphSyncTest, TheRootStartsAndStopsTheAgentTheTrayDrives) {
  FolderSyncAgent& agent = graph_->sync().syncAgent();
  // The graph hands out the base type, so the agent is cast to it and both addresses are compared
  // as the same type.
  EXPECT_EQ(&graph_->syncAgent(), static_cast<SyncAgent*>(&agent));
  ASSERT_TRUE(graph_->seams().syncAgentStart);
  graph_->seams().syncAgentStart();
  // The second start is deliberate: the single stop at the end must still be enough.
  graph_->seams().syncAgentStart();
  EXPECT_TRUE(agent.isStarted());

  // The tray's actions reach the started agent.
  store(pair(QString::fromStdString(deviceId_)));
  run(graph_->syncAgent().pause(QStringLiteral("pair-1")));
  EXPECT_EQ(stored().state, SyncPairState::paused);
  // Names no pair, and the only one is paused, so the index count stays at 0.
  run(graph_->syncAgent().syncNow(std::nullopt));
  EXPECT_EQ(indexReads(), 0);
  run(graph_->syncAgent().resume(QStringLiteral("pair-1")));
  EXPECT_EQ(indexReads(), 2);
  EXPECT_EQ(stored().state, SyncPairState::idle);
  EXPECT_EQ(agent.watcherCount(), 1);

  // The device id comes from the connection profile.
  store(pair(QStringLiteral("nas-elsewhere")));
  // The stored pair now names "nas-elsewhere" while the profile says "nas-sync-1". The agent
  // leaves a note on the pair, and the index count stays at the 2 reached by the resume.
  run(graph_->syncAgent().syncNow(QStringLiteral("pair-1")));
  EXPECT_EQ(stored().note, FolderSyncAgent::kDifferentNasNote);
  EXPECT_EQ(indexReads(), 2);

  // Stopping ends the watchers but not the object: the graph still returns the same agent.
  graph_->seams().syncAgentStop();
  EXPECT_FALSE(agent.isStarted());
  EXPECT_EQ(agent.watcherCount(), 0);
  EXPECT_EQ(&graph_->syncAgent(), static_cast<SyncAgent*>(&agent));
}

}  // namespace
}  // namespace lk
