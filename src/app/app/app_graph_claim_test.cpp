// claim and join as the graph wires them: the sign-in controller's claim bracket
// around a background recognition, and the dashboard rebuilt on the joined NAS.

#include <gtest/gtest.h>

#include <memory>

#include "app/app_graph.h"
#include "core/api/nas_purge_generations.h"
#include "core/channels/method_channel.h"
#include "core/identity/scripted_auth_service_test_fake.h"
#include "core/network/connection_manager.h"
#include "core/network/connection_profile.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "features/auth/auth_controller.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/discovery/discovery_controller.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

constexpr const char* kNasId = "nas-claim-graph";
constexpr const char* kClaimCode = "731052";

// A coroutine of its own so a test can keep the claim pending as a task. The result stays empty
// until connect() returns, which tells an unfinished claim from a refused one. Both pointers have
// to outlive the task, while the code is taken by value and lives in the coroutine's frame.
QCoro::Task<void> connectInto(DiscoveryController* discovery, QString code, std::optional<bool>* result) {
  const bool done = co_await discovery->connect(std::move(code));
  *result = done;
}

// The graph on virtual time with a cloud user whose ID tokens the fake NAS accepts.
class AppGraphClaimTest : public ::testing::Test {
protected:
  // The fake NAS's routes and profile and the identity's user and token are set before the graph
  // is built, so the graph finds the cloud user already signed in when it first asks.
  AppGraphClaimTest() {
    fk::installNasAuthRoutes(nas_);
    nlohmann::json remote = fk::connectionProfileJson(nas_);
    // The device handed to discovery carries no remote address, so finding this URL in the cached
    // profile later shows that the profile was read from the NAS and not put together from the
    // discovered device.
    remote["cloudflare"] = {
        {"enabled", true}, {"url", "https://remote.example.test"}, {"healthy", true}, {"port_note", ""}};
    fk::dataPlaneState(nas_).connectionProfile = remote;
    uid_ = cloud_.addUser("ada@example.com", "Ada").uid;
    identity_->user = test::cloudUser(uid_.c_str(), "Ada");
    identity_->token = QString::fromStdString(cloud_.issueIdToken(uid_));
    graph_ = std::make_unique<AppGraph>(AppGraph::Overrides{.timers = timers_,
                                                            .messenger = &messenger_,
                                                            .secureStorage = std::make_shared<MemorySecureStorage>(),
                                                            .firebaseAuth = identity_});
  }
  // The graph goes first, by hand, so that the events it leaves queued are run while the fakes,
  // the messenger and the timers still exist.
  ~AppGraphClaimTest() override {
    graph_.reset();
    test::drainEvents();
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), *timers_, 300);
  }
  // Points at the running fake's own host and port. The flag is what the tests vary: an unclaimed
  // device is connected with the claim code, a claimed one with an invite.
  NasDevice device(bool claimed) const {
    return NasDevice{.id = QString::fromLatin1(kNasId),
                     .name = "Cellar",
                     .ip = QString::fromStdString(nas_.server().host()),
                     .port = nas_.port(),
                     .claimed = claimed,
                     .online = true};
  }
  std::optional<ConnectionProfile> cached() { return run(ConnectionProfile::loadCached(*graph_->secureStorage())); }

  fk::FakeCloud cloud_;
  fk::FakeNas nas_{fk::FakeNas::Options{.deviceId = kNasId, .name = "Cellar"}};
  std::string uid_;
  std::shared_ptr<test::ScriptedAuthService> identity_ = std::make_shared<test::ScriptedAuthService>();
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  // Declared last and so destroyed first: the graph holds a bare pointer to messenger_ and talks
  // to both fakes.
  std::unique_ptr<AppGraph> graph_;
};

// A recognition that finds the user not to be a member while the claim is held open
// forgets nothing: the claimed NAS is hydrated and kept afterwards.
TEST_F(AppGraphClaimTest, ARecognitionDuringAHeldClaimForgetsNothing) {
  nas_.withState([](fk::NasState& s) { s.device.claimCode = kClaimCode; });
  AuthController& auth = graph_->auth().authController();
  DiscoveryController& discovery = graph_->discovery().discoveryController();
  discovery.select(device(false));
  // The held answer keeps the claim open for as long as the test likes, so the recognition below
  // is sure to fall inside it.
  nas_.server().setFault("POST", "/api/v1/device/claim", fk::Fault{.hold = true});
  std::optional<bool> claimed;
  // The task starts running at once and stops at the held request. Waiting for heldCount to reach
  // 1 then proves that the claim arrived at the NAS before anything else is checked.
  QCoro::Task<void> pending = connectInto(&discovery, QString::fromLatin1(kClaimCode), &claimed);
  ASSERT_TRUE(test::waitUntil([&] { return nas_.server().heldCount("POST", "/api/v1/device/claim") == 1; }));
  EXPECT_EQ(auth.claimsInFlight(), 1);
  // Taken while the claim is open and compared twice below, after the recognition and after the
  // claim. An unchanged number means that no purge of this NAS came in between.
  const quint64 generation = graph_->purgeGenerations().of(QString::fromLatin1(kNasId));

  // Counted beforehand because the checks that follow expect nothing to change: without a higher
  // count they would also pass if no recognition had been sent.
  const int recognitions = nas_.server().requestCount("POST", "/api/v1/auth/recognize");
  run(auth.syncFromNasSession());
  EXPECT_GT(nas_.server().requestCount("POST", "/api/v1/auth/recognize"), recognitions);  // NOT_FOUND_MEMBERSHIP
  EXPECT_EQ(graph_->purgeGenerations().of(QString::fromLatin1(kNasId)), generation);
  ASSERT_TRUE(graph_->connectionManager().profile());
  EXPECT_EQ(graph_->connectionManager().profile()->deviceId, kNasId);

  nas_.server().release("POST", "/api/v1/device/claim");
  run(std::move(pending));
  // Compared as an optional, so both a claim that never finished and one that returned false fail
  // here.
  EXPECT_EQ(claimed, true);
  EXPECT_EQ(auth.claimsInFlight(), 0);
  EXPECT_TRUE(discovery.state().justClaimed);
  // Read back from secure storage, not from the connection manager's memory, so this covers what a
  // restart would find.
  const std::optional<ConnectionProfile> profile = cached();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->cloudflare.url, "https://remote.example.test");
  EXPECT_EQ(graph_->purgeGenerations().of(QString::fromLatin1(kNasId)), generation);
}

// Joining with an invite discards the dashboard controller made before it and leaves the NAS id as
// a pending focus, which the next controller takes up and empties.
TEST_F(AppGraphClaimTest, AJoinRebuildsTheDashboardOnTheJoinedNas) {
  nas_.claim(nas_.addUser("owner@example.test", "Owner", "owner").id);
  fk::nasAuthState(nas_).invites["INV-9"] = "member";
  // To be read only before the join: connect() disposes of this controller, and the pointer
  // dangles from then on.
  DashboardController* before = &graph_->dashboard().dashboardController();
  ASSERT_TRUE(test::waitUntil([&] { return !before->state().isLoading; }));
  EXPECT_TRUE(before->state().nasList.isEmpty());

  DiscoveryController& discovery = graph_->discovery().discoveryController();
  discovery.select(device(true));
  EXPECT_TRUE(run(discovery.connect(QStringLiteral("INV-9"))));
  // The IfMade getter is used because dashboardController() would make the new controller here,
  // and that one would use up the pending focus checked on the next line.
  EXPECT_EQ(graph_->dashboard().dashboardControllerIfMade(), nullptr);
  EXPECT_EQ(graph_->dashboard().pendingFocusNasId().value(), QString::fromLatin1(kNasId));

  DashboardController& fresh = graph_->dashboard().dashboardController();
  ASSERT_TRUE(test::waitUntil([&] { return !fresh.state().isLoading; }));
  EXPECT_EQ(fresh.state().selectedNasId, kNasId);
  EXPECT_FALSE(graph_->dashboard().pendingFocusNasId().value().has_value());
  ASSERT_EQ(fresh.state().nasList.size(), 1);
  EXPECT_EQ(fresh.state().nasList[0].id, kNasId);
}

}  // namespace
}  // namespace lk
