/*
 * Runs the graph's drive mounting against a fake NAS, with a fake mounter and in-memory storage in
 * place of the system's own. Each test seeds storage first, then builds the graph, and where a
 * connection is needed signs in and connects through it. Results are read from three sides: the
 * requests and tokens the NAS recorded, the mounts the mounter recorded, and the keys left in
 * storage. Coroutines are driven on a shared virtual clock, while work that nobody awaits is
 * polled for with waitUntil.
 */
#include <gtest/gtest.h>

#include "app/app_graph.h"
#include "core/api/token_store.h"
#include "core/channels/method_channel.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_nas.h"
#include "fakes/webdav_token_routes.h"
#include "features/auth/auth_controller.h"
#include "features/mount/fake_native_mounter.h"
#include "features/mount/mount_controller.h"
#include "features/settings/settings_controller.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// Kept apart from the prompt lambda so that the lambda itself is no coroutine: it records the
// names at once and its captures are not needed after it returns.
QCoro::Task<bool> declined() { co_return false; }

// The graph's drive mounting against a fake NAS that is the active NAS on the LAN:
// the start, the resume hook and sign-out's revocation.
class AppGraphMountTest : public ::testing::Test {
protected:
  AppGraphMountTest() {
    fakes::FakeNas::Options options;
    options.host = "127.0.0.3";
    options.deviceId = "nas-mount-1";
    nas_ = std::make_unique<fakes::FakeNas>(options);
    fakes::installWebdavTokenRoutes(*nas_);
  }
  // The graph goes first and pending events are drained while the messenger, the NAS and the other
  // members it was given still exist.
  ~AppGraphMountTest() override {
    graph_.reset();
    test::drainEvents();
  }
  // Call this after seeding storage_ and before signInAndConnect, which uses graph_ without a
  // check. The graph gets a plain pointer to messenger_, so the fixture must outlive it.
  AppGraph& build(AppSeams seams = {}) {
    graph_ = std::make_unique<AppGraph>(AppGraph::Overrides{.timers = timers_,
                                                            .messenger = &messenger_,
                                                            .secureStorage = storage_,
                                                            .seams = std::move(seams),
                                                            .nativeMounter = mounter_});
    return *graph_;
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), *timers_, 300);
  }
  // The owner signed in at the NAS, which is then reached on the LAN.
  void signInAndConnect() {
    // The tokens are saved before configure so that the connection finds a session. The access
    // token is also kept, to compare later with the bearer the NAS saw.
    const auto owner = nas_->addUser("owner@example.test", "Owner", "admin");
    const auto pair = nas_->signIn(owner.id);
    accessToken_ = pair.accessToken;
    run(graph_->nasTokenStore()->save(QStringLiteral("nas-mount-1"), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)));
    ConnectionProfile profile;
    profile.deviceId = QStringLiteral("nas-mount-1");
    profile.deviceName = QStringLiteral("Home");
    profile.lan.ips = {QStringLiteral("127.0.0.3")};
    profile.lan.port = nas_->port();
    run(graph_->connectionManager().configure(profile));
    ASSERT_EQ(graph_->connectionManager().state().transport, ConnTransport::lan);
  }
  // The list of ids shares the prefix of the token keys and must be left out:
  // mount_webdav_token_nas-mount-1 counts as a token, mount_webdav_token_ids does not.
  bool anyTokenStored() const {
    for (const QString& key : storage_->values().keys()) {
      if (key.startsWith(QStringLiteral("mount_webdav_token_")) && key != QStringLiteral("mount_webdav_token_ids"))
        return true;
    }
    return false;
  }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  std::shared_ptr<MemorySecureStorage> storage_ = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<FakeNativeMounter> mounter_ = std::make_shared<FakeNativeMounter>();
  std::unique_ptr<fakes::FakeNas> nas_;
  std::string accessToken_;
  std::unique_ptr<AppGraph> graph_;
};

TEST_F(AppGraphMountTest, SignOutRevokesTheOldSessionsTokenAtTheOldNasAndForgetsEveryToken) {
  storage_->values().insert(QStringLiteral("mount_intent"), QStringLiteral(R"({"mode":"always"})"));
  AppGraph& graph = build();
  signInAndConnect();
  run(graph.mount().mountController().ensureMounted(true));
  ASSERT_TRUE(graph.mount().mountController().state().anyMounted());
  // A reference to the NAS's live state, so the deletes made after sign-out show up in it without
  // asking again.
  const auto& st = fakes::webdavTokenState(*nas_);
  ASSERT_EQ(st.mints.size(), 1u);
  EXPECT_EQ(st.mints[0].bearer, accessToken_);

  graph.auth().authController().signOut();
  // signOut is not awaited here, so both of its effects are polled for. The drain that follows
  // lets a surplus request arrive before the exact counts are checked.
  ASSERT_TRUE(test::waitUntil([&] { return !st.deletes.empty() && !anyTokenStored(); }));
  test::drainEvents();
  ASSERT_EQ(nas_->server().requestCount("DELETE", "/api/v1/webdav-tokens/" + st.mints[0].tokenId), 1);
  EXPECT_EQ(st.deletes.size(), 1u);
  // The revocation must still carry the access token of the session being ended, although sign-out
  // is under way.
  EXPECT_EQ(st.deletes[0].bearer, accessToken_);
  EXPECT_TRUE(st.tokens.empty());
  EXPECT_EQ(mounter_->unmounts.size(), 1);
  EXPECT_FALSE(graph.mount().mountController().state().anyMounted());
  // The chosen mode survives sign-out and only the device list is emptied. The text is compared
  // whole, so key order and spacing matter.
  EXPECT_EQ(storage_->values().value(QStringLiteral("mount_intent")),
            QStringLiteral(R"({"mode":"always","activeDeviceIds":[]})"));
}

TEST_F(AppGraphMountTest, AnOfflineSignOutSendsNothingAndStillForgetsTheTokens) {
  // The token is seeded by hand under both its own key and the id list, because no connection is
  // made here that could mint one.
  storage_->values().insert(QStringLiteral("mount_webdav_token_nas-mount-1"),
                            QStringLiteral(R"({"id":"wt-1","token":"secret"})"));
  storage_->values().insert(QStringLiteral("mount_webdav_token_ids"), QStringLiteral(R"(["nas-mount-1"])"));
  AppGraph& graph = build();
  graph.auth().authController().signOut();
  ASSERT_TRUE(test::waitUntil([&] { return !anyTokenStored(); }));
  test::drainEvents();
  EXPECT_TRUE(fakes::webdavTokenState(*nas_).deletes.empty());
  EXPECT_EQ(nas_->server().requests().size(), 0u);
}

TEST_F(AppGraphMountTest, TheStartBringsStoredDrivesBackAndResumeRunsAPass) {
  // Unlike the sign-out test, the intent already names the device, as if its drive had been
  // mounted in an earlier run.
  storage_->values().insert(QStringLiteral("mount_intent"),
                            QStringLiteral(R"({"mode":"always","activeDeviceIds":["nas-mount-1"]})"));
  AppGraph& graph = build();
  signInAndConnect();
  // The drive owner check waits (on the virtual clock) for the settings to load.
  run(graph.settings().settingsController().reload());
  run(graph.start());
  ASSERT_TRUE(test::waitUntil([&] { return graph.mount().mountController().state().anyMounted(); }));
  EXPECT_EQ(mounter_->mounts.size(), 1u);
  EXPECT_EQ(mounter_->mounts[0].first, QString::fromStdString(nas_->baseUrl()) + QStringLiteral("/webdav/"));

  // A drive lost meanwhile comes back on resume.
  mounter_->mounted.clear();
  // build() was given empty seams, so a callable found here was put in by the graph itself.
  ASSERT_TRUE(graph.seams().ensureMounted);
  run(graph.seams().ensureMounted());
  // Two mounts are one from the start and one from the resume. Waiting for busy to clear as well
  // lets the pass finish before teardown.
  ASSERT_TRUE(
      test::waitUntil([&] { return mounter_->mounts.size() == 2u && !graph.mount().mountController().state().busy; }));
}

TEST_F(AppGraphMountTest, TheStartValuesPromptIsWhatTheAskModeAsks) {
  storage_->values().insert(QStringLiteral("mount_intent"), QStringLiteral(R"({"mode":"ask"})"));
  AppGraph& graph = build();
  signInAndConnect();
  std::vector<QStringList> asked;
  AppGraph::StartValues values;
  values.mountAskPrompt = [&asked](QStringList names) {
    asked.push_back(names);
    return declined();
  };
  // The prompt is handed over after the graph is built and connected, yet must still be the one
  // used by the next mounting pass.
  graph.applyStartValues(std::move(values));
  run(graph.mount().mountController().ensureMounted());
  ASSERT_EQ(asked.size(), 1u);
  // The prompt receives the profile's device name, not its id, and is asked once. Its false answer
  // leaves the mounter untouched.
  EXPECT_EQ(asked[0], QStringList{QStringLiteral("Home")});
  EXPECT_TRUE(mounter_->mounts.empty());
}

}  // namespace
}  // namespace lk
