/*
 * Runs the mount controller against two fake NAS servers on loopback, a fake cloud, in-memory
 * storage and a mounter that only records calls. A test sets the stored intent, the card and the
 * transport, and then calls make(), whose lambdas read the fixture's fields each time the
 * controller asks. Passes are driven with run() or by setTransport(), which fires the stored
 * connection watchers by hand. Results are read back from the controller's rows, the mounter's
 * lists, the servers' request records and the raw storage values. Because the controller reads the
 * intent while loading, storeIntent() has to come before make().
 */
#include <gtest/gtest.h>

#include "core/api/nas_dio.h"
#include "core/api/token_store.h"
#include "core/http/http_client.h"
#include "core/identity/fixed_device_model_test_fake.h"
#include "core/identity/install_identity.h"
#include "core/network/nas_probes.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/webdav_token_routes.h"
#include "features/mount/mount_controller.h"
#include "features/mount/fake_native_mounter.h"
#include "features/mount/mount_credentials.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Declaration order matters here. The stores take a reference to storage, and auth and owner take
// one to store, so those must be built first. The controller is declared last and so would be
// destroyed first, before anything its lambdas reach.
class MountControllerTest : public ::testing::Test {
public:
  // Home is the NAS with an open session, so its WebDAV token can be minted over that session.
  // Studio knows the user only as a member, so its token has to come from a background sign-in
  // with the cloud id token.
  MountControllerTest() {
    for (fk::FakeNas* nas : {&home, &studio}) {
      fk::installDataPlaneRoutes(*nas);
      fk::installWebdavTokenRoutes(*nas);
    }
    member = cloud.addUser("member@example.com").uid;
    fk::addMembership(studio, member, "member@example.com");
    idToken = QString::fromStdString(cloud.issueIdToken(member));
    const auto owner = home.addUser("owner@example.com", "Owner", "admin");
    const fk::TokenPair pair = home.signIn(owner.id);
    // Kept beside the token store so that tests can compare it with the bearer the server saw on a
    // mint or a delete.
    sessionBearer = pair.accessToken;
    auto tokens = std::make_shared<PendingTokenStore>();
    test::runTask(tokens->save(QString::fromStdString(pair.accessToken), QString::fromStdString(pair.refreshToken)));
    active = buildNasDio(
        QUrl(baseOf(home)), tokens, [] {}, timers);
    // These fields repeat Home's device id, address and port, so the current profile and Home's
    // card entry describe the same NAS.
    profile.deviceId = QStringLiteral("nas-home");
    profile.deviceName = QStringLiteral("Home");
    profile.lan.ips = {QStringLiteral("127.0.0.3")};
    profile.lan.port = home.port();
    currentProfile = profile;
  }
  // The controller goes first, while the clients it may use are still open. Closing the active
  // client a second time, as after the sign-out test, has to be harmless.
  void TearDown() override {
    controller.reset();
    active->close();
    for (const auto& client : bare) client->close();
  }

  static QString baseOf(fk::FakeNas& nas) { return QString::fromStdString(nas.baseUrl()); }
  // Address and port come from the running server, so an entry is reachable until a test spoils
  // one of its fields.
  static CardNasEntry entryOf(fk::FakeNas& nas, const QString& name, const QString& role) {
    CardNasEntry entry;
    entry.deviceId = QString::fromStdString(nas.deviceId());
    entry.name = name;
    entry.role = role;
    entry.lan.ips = {QString::fromStdString(nas.server().host())};
    entry.lan.port = nas.port();
    return entry;
  }
  CardNasEntry homeEntry() { return entryOf(home, QStringLiteral("Home"), QStringLiteral("admin")); }
  CardNasEntry studioEntry() { return entryOf(studio, QStringLiteral("Studio"), QStringLiteral("member")); }
  // Replaces the whole card, so entries from an earlier call do not stay.
  void useCard(QList<CardNasEntry> entries) {
    AccountCard next;
    next.nases = std::move(entries);
    card = next;
  }
  // Studio's card entry points at a port nobody listens on.
  void closeStudio() {
    CardNasEntry entry = studioEntry();
    entry.lan.port = fk::closedLoopbackPort("127.0.0.4");
    useCard({entry});
  }
  // Writes the raw JSON past the preference store. Together with storedIntent() this pins the
  // exact stored text, including key order and an empty id list.
  void storeIntent(const QString& json) { storage.values().insert(QStringLiteral("mount_intent"), json); }
  QString storedIntent() { return storage.values().value(QStringLiteral("mount_intent")); }

  // Can be called again within a test. The old controller and its watchers are dropped first, so
  // setTransport() cannot call into a destroyed object, and references from an earlier make()
  // become invalid. Storage, recorded mounts, prompts and clients carry over, which lets a test
  // act out a restart.
  MountController& make() {
    controller.reset();
    watchers.clear();
    MountControllerDeps d;
    d.transport = [this] { return transport; };
    // The context object is ignored and the callback kept, so a connection change happens exactly
    // when a test calls setTransport().
    d.watchConnection = [this](QObject*, std::function<void()> changed) { watchers.push_back(std::move(changed)); };
    d.currentProfile = [this] { return currentProfile; };
    d.now = [this] { return timers.now(); };
    d.readCard = [this] { return readCard(); };
    d.localNasId = [this] { return readLocalNas(); };
    d.probe = [this](QString url, QString id) { return probes.probeNasIdentity(std::move(url), std::move(id)); };
    d.auth = &auth;
    d.ownerCheck = &owner;
    d.mounter = &mounter;
    d.preferences = &preferences;
    d.prompt = [this](QStringList names) { return ask(std::move(names)); };
    d.activeClient = [this] { return active; };
    // Each client built here is also kept in the list, for TearDown to close and for tests to
    // count.
    d.bareClient = [this](QString url) {
      auto client = buildBareNasDio(QUrl(url), timers);
      bare.push_back(client);
      return client;
    };
    controller = std::make_unique<MountController>(std::move(d));
    // After this the stored mode is in the state. A pass started by the load may still be running,
    // so tests of start-up wait for it separately.
    run(controller->waitForInitialLoad());
    return *controller;
  }
  // Shares one virtual clock with the controller, the probes and the clients, so a wait inside the
  // task is measured on that clock.
  void run(QCoro::Task<void> task) { test::runTaskVirtual(std::move(task), timers); }
  // The new value is set before the watchers run, so they read it and not the old one. They run
  // even when the value is unchanged, which is how a change to some other connection field is
  // imitated.
  void setTransport(ConnTransport next) {
    transport = next;
    for (const auto& watcher : watchers) watcher();
  }
  // A failed ASSERT leaves only this helper, not the calling test. Events are drained after busy
  // falls, so that work queued at the end of the pass is done before the test checks anything.
  void waitIdle() {
    ASSERT_TRUE(test::waitUntil([this] { return !controller->state().busy; }));
    test::drainEvents();
  }
  // A missing row is recorded as a failure and an empty row is returned, so the test goes on
  // without a null pointer. ASSERT is not possible in a function that returns a value. Read the
  // result at once, since the next pass may change the rows.
  const NasMountStatus& row(const QString& id) {
    const NasMountStatus* found = controller->state().find(id);
    EXPECT_NE(found, nullptr) << id.toStdString();
    static const NasMountStatus none;
    return found ? *found : none;
  }

  QCoro::Task<std::optional<AccountCard>> readCard() { co_return std::optional<AccountCard>(card); }
  QCoro::Task<std::optional<QString>> readLocalNas() { co_return std::optional<QString>(localNas); }
  // Names are recorded before the answer is given, so the length of prompts counts refused
  // questions too.
  QCoro::Task<bool> ask(QStringList names) {
    prompts.push_back(names);
    co_return promptAnswer;
  }
  QCoro::Task<QString> capturedBearer() { co_return QString::fromStdString(sessionBearer); }
  // An empty text here means there is no cloud session, and the background sign-in then stops
  // before any request.
  QCoro::Task<QString> currentIdToken() { co_return QString(idToken); }

  test::VirtualTimerSource timers;
  // The two servers sit on different loopback addresses, and their device ids are the ones that
  // rows, storage keys and intents use in the tests.
  fk::FakeNas home{fk::FakeNas::Options{"127.0.0.3", 0, {}, "nas-home"}};
  fk::FakeNas studio{fk::FakeNas::Options{"127.0.0.4", 0, {}, "nas-studio"}};
  fk::FakeCloud cloud;
  MemorySecureStorage storage;
  SecureMountCredentialStore store{storage};
  SecureMountPreferenceStore preferences{storage};
  test::FixedDeviceModel model;
  InstallIdentity identity{storage, model};
  NasProbes probes{timers};
  // No test here changes it, so the owner check works with the default snapshot.
  MountSettingsSnapshot settings;
  MountOwnerCheck owner{timers, [this] { return settings; }, store};
  // The lambdas run only when a token is needed, so they may name members declared further down.
  // Background clients go into the same list as those the controller builds, and the sign-out test
  // counts both kinds together.
  NasMountAuth auth{store, NasMountAuth::Services{
                               [this] { return active; },
                               [this] { return currentIdToken(); },
                               [this](QString url) {
                                 auto client = buildBareNasDio(QUrl(url), timers);
                                 bare.push_back(client);
                                 return client;
                               },
                               [this] { return identity.bodyFields(); },
                           }};
  FakeNativeMounter mounter;
  ConnTransport transport = ConnTransport::lan;
  std::vector<std::function<void()>> watchers;
  ConnectionProfile profile;
  std::optional<ConnectionProfile> currentProfile;
  std::optional<AccountCard> card;
  std::optional<QString> localNas;
  // Ask mode is refused unless a test sets this to true.
  bool promptAnswer = false;
  std::vector<QStringList> prompts;
  std::shared_ptr<HttpClient> active;
  std::vector<std::shared_ptr<HttpClient>> bare;
  std::string member;
  std::string sessionBearer;
  QString idToken;
  std::unique_ptr<MountController> controller;
};

TEST_F(MountControllerTest, NeverModeIgnoresResumeAndBackOnlineButMountNowMounts) {
  storeIntent(QStringLiteral(R"({"mode":"never","activeDeviceIds":["nas-home"]})"));
  useCard({homeEntry()});
  MountController& c = make();
  EXPECT_EQ(c.state().mode, MountMode::never);
  // Not explicit, so the stored mode decides, and with never the pass creates no rows at all.
  run(c.ensureMounted());
  setTransport(ConnTransport::offline);
  setTransport(ConnTransport::lan);
  waitIdle();
  EXPECT_TRUE(mounter.mounts.empty());
  EXPECT_TRUE(c.state().nases.isEmpty());

  // The explicit call overrides the mode for this pass without changing it: the stored intent
  // checked at the end still says never.
  run(c.ensureMounted(true));
  ASSERT_EQ(mounter.mounts.size(), 1u);
  EXPECT_EQ(mounter.mounts[0].first, baseOf(home) + QStringLiteral("/webdav/"));
  EXPECT_TRUE(prompts.empty());
  EXPECT_TRUE(row(QStringLiteral("nas-home")).mounted);
  // The fake mounter numbers its paths. The first mount gets 1, and a remount in a later test gets
  // 2.
  EXPECT_EQ(row(QStringLiteral("nas-home")).mountPath, QStringLiteral("/run/gvfs/1"));
  // The current NAS's token comes over its session, and is what the mount got.
  const auto& minted = fk::webdavTokenState(home);
  ASSERT_EQ(minted.mints.size(), 1u);
  EXPECT_EQ(minted.mints[0].bearer, sessionBearer);
  EXPECT_EQ(mounter.mounts[0].second.toStdString(), minted.tokens.begin()->second.token);
  EXPECT_EQ(storedIntent(), QStringLiteral(R"({"mode":"never","activeDeviceIds":["nas-home"]})"));
}

TEST_F(MountControllerTest, CallsDuringAPassShareItAndTheSecondExplicitIsIgnored) {
  storeIntent(QStringLiteral(R"({"mode":"always"})"));
  // Has its own device id but Studio's address with a closed port, so the pass meets one NAS it
  // can mount and one it cannot reach.
  CardNasEntry gone = entryOf(studio, QStringLiteral("Gone"), QStringLiteral("member"));
  gone.deviceId = QStringLiteral("nas-gone");
  gone.lan.port = fk::closedLoopbackPort("127.0.0.4");
  useCard({homeEntry(), gone});
  MountController& c = make();
  // Holds the first mount open, so the pass is surely still running when the second call arrives.
  mounter.hold = Pending<void>::create();
  auto first = c.ensureMounted(false);
  // Busy is already true when the call returns, before the test has awaited anything.
  EXPECT_TRUE(c.state().busy);
  ASSERT_TRUE(test::waitUntil([this] { return mounter.mounts.size() == 1; }));
  auto second = c.ensureMounted(true);
  mounter.hold->set();
  // The later call is awaited first. Both must end with the one shared pass, whatever the order of
  // waiting.
  run(std::move(second));
  run(std::move(first));
  EXPECT_FALSE(c.state().busy);
  EXPECT_EQ(mounter.mounts.size(), 1u);
  // Not explicit: an unreachable NAS shows no error.
  EXPECT_EQ(row(QStringLiteral("nas-gone")).lastError, std::nullopt);
  EXPECT_EQ(home.server().requestCount("POST", "/api/v1/webdav-tokens"), 1);
}

TEST_F(MountControllerTest, OnlyTransportChangesCountAndOfflineUnmountsKeepingTokens) {
  storeIntent(QStringLiteral(R"({"mode":"always"})"));
  useCard({homeEntry()});
  MountController& c = make();
  run(c.ensureMounted());
  ASSERT_TRUE(row(QStringLiteral("nas-home")).mounted);

  // Moving from one online transport to another leaves the drive alone: the state is not busy and
  // the mount count stays at 1.
  setTransport(ConnTransport::p2pDirect);
  setTransport(ConnTransport::p2pDirect);  // another field changed: no event
  EXPECT_FALSE(c.state().busy);
  EXPECT_EQ(mounter.mounts.size(), 1u);

  setTransport(ConnTransport::offline);
  waitIdle();
  // The unmount address is the mount address with dav+ in front of it.
  EXPECT_EQ(mounter.unmounts, (QStringList{QStringLiteral("dav+") + baseOf(home) + QStringLiteral("/webdav/")}));
  EXPECT_FALSE(row(QStringLiteral("nas-home")).mounted);
  EXPECT_EQ(row(QStringLiteral("nas-home")).mountPath, std::nullopt);
  EXPECT_TRUE(storage.values().contains(QStringLiteral("mount_webdav_token_nas-home")));
  // Going offline empties the active ids, while the mode and the stored token stay.
  EXPECT_EQ(storedIntent(), QStringLiteral(R"({"mode":"always","activeDeviceIds":[]})"));

  // Coming back online starts a pass with no call from the test. The ensureMounted() below joins
  // that pass and serves to wait for its end.
  setTransport(ConnTransport::lan);
  EXPECT_TRUE(c.state().busy);
  run(c.ensureMounted());
  EXPECT_EQ(mounter.mounts.size(), 2u);
  EXPECT_TRUE(row(QStringLiteral("nas-home")).mounted);
  // The stored token is reused: one mint in all.
  EXPECT_EQ(home.server().requestCount("POST", "/api/v1/webdav-tokens"), 1);
}

TEST_F(MountControllerTest, AnEmptyCardUsesTheCurrentNasAsAdmin) {
  storeIntent(QStringLiteral(R"({"mode":"always"})"));
  // A card that exists but has no entries. The single row is then built from the current profile,
  // which is why its name is Home.
  card = AccountCard{};
  MountController& c = make();
  run(c.ensureMounted());
  ASSERT_EQ(c.state().nases.size(), 1);
  EXPECT_EQ(c.state().nases[0].name, QStringLiteral("Home"));
  EXPECT_TRUE(c.state().nases[0].mounted);
  EXPECT_EQ(fk::webdavTokenState(home).mints.size(), 1u);

  // No current profile either: the pass ends without rows or writes.
  currentProfile.reset();
  // Now there is no card at all, unlike the empty one above.
  card.reset();
  MountController& bare = make();
  // Counted after make(), so writes during loading do not blur the check that the pass itself
  // writes nothing.
  const int writes = storage.calls(MemorySecureStorage::kWrite);
  run(bare.ensureMounted(true));
  EXPECT_TRUE(bare.state().nases.isEmpty());
  EXPECT_EQ(storage.calls(MemorySecureStorage::kWrite), writes);
}

TEST_F(MountControllerTest, AskPromptsOnceForAllAndNotNowMountsAndWritesNothing) {
  // The id x matches no card entry. Finding it unchanged after the refusal proves that the intent
  // was not rewritten.
  const QString stored = QStringLiteral(R"({"mode":"ask","activeDeviceIds":["x"]})");
  storeIntent(stored);
  useCard({homeEntry(), studioEntry()});
  MountController& c = make();
  run(c.ensureMounted());
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0], (QStringList{QStringLiteral("Home"), QStringLiteral("Studio")}));
  EXPECT_TRUE(mounter.mounts.empty());
  EXPECT_EQ(storedIntent(), stored);
  // Refusing stops the mounts but not the rows, so both NASes are still listed.
  EXPECT_EQ(c.state().nases.size(), 2);

  // The refusal is not remembered: the next pass asks again, and this time both drives mount and
  // their ids replace x.
  promptAnswer = true;
  run(c.ensureMounted());
  EXPECT_EQ(mounter.mounts.size(), 2u);
  EXPECT_EQ(storedIntent(), QStringLiteral(R"({"mode":"ask","activeDeviceIds":["nas-home","nas-studio"]})"));
  // Mount Now asks nothing.
  run(c.ensureMounted(true));
  // Still two, one refused and one accepted, so the explicit pass added none.
  EXPECT_EQ(prompts.size(), 2u);
}

TEST_F(MountControllerTest, ThisComputersNasIsNeverMountedAndADriveLostBehindOurBackIsMountedAgain) {
  storeIntent(QStringLiteral(R"({"mode":"always"})"));
  useCard({homeEntry(), studioEntry()});
  localNas = QStringLiteral("nas-studio");
  MountController& c = make();
  run(c.ensureMounted());
  EXPECT_TRUE(row(QStringLiteral("nas-studio")).isThisComputer);
  EXPECT_FALSE(row(QStringLiteral("nas-studio")).mounted);
  ASSERT_EQ(mounter.mounts.size(), 1u);
  // Studio was skipped before any sign-in request, not merely left unmounted after one.
  EXPECT_EQ(studio.server().requestCount("POST", "/api/v1/auth/recognize"), 0);

  // Still mounted: kept, not mounted twice.
  run(c.ensureMounted());
  EXPECT_EQ(mounter.mounts.size(), 1u);
  // The second pass asked the mounter whether the drive is still there instead of relying on the
  // row.
  EXPECT_EQ(mounter.checked.size(), 1);
  // Empties the mounter's own list without telling the controller, as when a drive is removed from
  // outside. The row still says mounted until the next pass checks.
  mounter.mounted.clear();
  run(c.ensureMounted());
  EXPECT_EQ(mounter.mounts.size(), 2u);
  EXPECT_TRUE(row(QStringLiteral("nas-home")).mounted);
  EXPECT_EQ(row(QStringLiteral("nas-home")).mountPath, QStringLiteral("/run/gvfs/2"));
}

TEST_F(MountControllerTest, AtStartStoredActiveIdsMountAndNoIdsDoNot) {
  useCard({homeEntry()});
  // Mode always alone does not mount at start. Some active id must be stored, as a sign that
  // drives were in use before.
  storeIntent(QStringLiteral(R"({"mode":"always"})"));
  make();
  waitIdle();
  EXPECT_TRUE(mounter.mounts.empty());
  EXPECT_TRUE(controller->state().nases.isEmpty());

  // The stored id is not on the card, yet having one is enough to start the pass. The pass then
  // works from the card and replaces the list with nas-home.
  storeIntent(QStringLiteral(R"({"mode":"always","activeDeviceIds":["nas-other"]})"));
  make();
  // Waits for a drive first, because waitIdle() alone could return before the start-up pass has
  // begun.
  ASSERT_TRUE(test::waitUntil([this] { return controller->state().anyMounted(); }));
  waitIdle();
  EXPECT_EQ(mounter.mounts.size(), 1u);
  EXPECT_EQ(storedIntent(), QStringLiteral(R"({"mode":"always","activeDeviceIds":["nas-home"]})"));
}

TEST_F(MountControllerTest, UnmountAllDuringAPassAlsoUnmountsItsDrives) {
  storeIntent(QStringLiteral(R"({"mode":"always"})"));
  useCard({homeEntry(), studioEntry()});
  MountController& c = make();
  // Stops the pass inside Home's mount, with Studio still to come, so the unmount is requested
  // halfway through.
  mounter.hold = Pending<void>::create();
  auto pass = c.ensureMounted();
  ASSERT_TRUE(test::waitUntil([this] { return mounter.mounts.size() == 1; }));
  EXPECT_TRUE(row(QStringLiteral("nas-home")).busy);
  auto unmount = c.unmountAll();
  mounter.hold->set();
  run(std::move(unmount));
  run(std::move(pass));
  // The pass is not cut short: Studio is still mounted after the request, and then both drives are
  // unmounted.
  EXPECT_EQ(mounter.mounts.size(), 2u);
  EXPECT_EQ(mounter.unmounts.size(), 2);
  EXPECT_TRUE(mounter.mounted.isEmpty());
  EXPECT_FALSE(c.state().anyMounted());
  EXPECT_FALSE(c.state().busy);
  EXPECT_EQ(storedIntent(), QStringLiteral(R"({"mode":"always","activeDeviceIds":[]})"));

  // A pass that starts now mounts again (the unmount-all is over).
  mounter.hold.reset();
  run(c.ensureMounted());
  // Two mounts from the first pass and two from this one make four.
  EXPECT_EQ(mounter.mounts.size(), 4u);
}

TEST_F(MountControllerTest, ASecondUnmountAllWaitsForTheRunningOne) {
  storeIntent(QStringLiteral(R"({"mode":"always"})"));
  useCard({homeEntry()});
  MountController& c = make();
  run(c.ensureMounted());
  // Keeps the offline unmount open so that the sign-out meets it while it is running.
  mounter.holdUnmount = Pending<void>::create();
  setTransport(ConnTransport::offline);  // unmounts all, tokens kept
  ASSERT_EQ(mounter.unmounts.size(), 1);
  auto signOut = c.unmountAllAtSignOut(std::nullopt);
  test::drainEvents();
  // The sign-out has neither sent a second unmount nor removed the token yet. Both checks would
  // fail if it ran beside the first.
  EXPECT_EQ(mounter.unmounts.size(), 1);
  EXPECT_TRUE(storage.values().contains(QStringLiteral("mount_webdav_token_nas-home")));
  mounter.holdUnmount->set();
  run(std::move(signOut));
  EXPECT_EQ(mounter.unmounts.size(), 1);  // nothing was left to unmount
  EXPECT_FALSE(storage.values().contains(QStringLiteral("mount_webdav_token_nas-home")));
  EXPECT_FALSE(c.state().busy);
}

TEST_F(MountControllerTest, UnmountNasAndSetModeStepByStep) {
  storeIntent(QStringLiteral(R"({"mode":"always"})"));
  useCard({homeEntry(), studioEntry()});
  MountController& c = make();
  run(c.ensureMounted());
  ASSERT_EQ(c.state().mountedCount(), 2);

  run(c.unmountNas(QStringLiteral("nas-home")));
  EXPECT_EQ(mounter.unmounts.size(), 1);
  // The row stays in the list, but equals its own cleared copy, so no path, error or mounted flag
  // is left from the drive.
  EXPECT_EQ(row(QStringLiteral("nas-home")), row(QStringLiteral("nas-home")).cleared());
  EXPECT_EQ(storedIntent(), QStringLiteral(R"({"mode":"always","activeDeviceIds":["nas-studio"]})"));

  // Leaving for never unmounts what is mounted at once, yet keeps the tokens for later use.
  run(c.setMode(MountMode::never));
  EXPECT_EQ(c.state().mode, MountMode::never);
  EXPECT_EQ(c.state().mountedCount(), 0);
  EXPECT_EQ(c.state().nases.size(), 2);  // rows stay
  EXPECT_EQ(storedIntent(), QStringLiteral(R"({"mode":"never","activeDeviceIds":[]})"));
  EXPECT_TRUE(storage.values().contains(QStringLiteral("mount_webdav_token_nas-studio")));

  // Switching to ask puts the question right away. It is refused here, so the mode is stored with
  // no active ids.
  run(c.setMode(MountMode::ask));
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(storedIntent(), QStringLiteral(R"({"mode":"ask","activeDeviceIds":[]})"));
  promptAnswer = true;
  run(c.setMode(MountMode::always));
  EXPECT_EQ(c.state().mountedCount(), 2);
  // Still the one prompt from ask mode: switching to always mounts both drives without a question.
  EXPECT_EQ(prompts.size(), 1u);
}

TEST_F(MountControllerTest, RowTexts) {
  // The setUp functions capture nothing and get the fixture as an argument. They run before
  // make(), so what they change is in place when the controller loads.
  struct Case {
    const char* name;
    std::function<void(MountControllerTest&)> setUp;
    bool explicitPass;
    std::optional<QString> error;  // of the Studio row
  };
  const std::vector<Case> cases = {
      {"guest",
       [](MountControllerTest& t) {
         t.useCard({entryOf(t.studio, QStringLiteral("Studio"), QStringLiteral("guest"))});
       },
       false, QStringLiteral("Guests can browse in the app, but drives can't be mounted with guest access.")},
      {"offline, explicit", [](MountControllerTest& t) { t.transport = ConnTransport::offline; }, true,
       QStringLiteral("Not connected to your NAS yet.")},
      {"offline", [](MountControllerTest& t) { t.transport = ConnTransport::offline; }, false, std::nullopt},
      {"unreachable, explicit", [](MountControllerTest& t) { t.closeStudio(); }, true,
       QStringLiteral("Studio is not reachable right now.")},
      {"unreachable", [](MountControllerTest& t) { t.closeStudio(); }, false, std::nullopt},
      {"no cloud session", [](MountControllerTest& t) { t.idToken.clear(); }, false,
       QStringLiteral("Open Studio once in the app to enable its drive.")},
      {"no answer to the sign-in",
       [](MountControllerTest& t) {
         fk::Fault fault;
         fault.drop = true;
         t.studio.server().setFault("POST", "/api/v1/auth/recognize", fault);
       },
       false, QStringLiteral("Studio is not reachable right now.")},
      {"an error status",
       [](MountControllerTest& t) {
         fk::Fault fault;
         fault.status = 500;
         fault.body = R"({"error_code":"INTERNAL"})";
         t.studio.server().setFault("POST", "/api/v1/webdav-tokens", fault);
       },
       false, QStringLiteral("Could not connect to Studio right now.")},
      {"the mount failed", [](MountControllerTest& t) { t.mounter.failMount = true; }, false,
       QStringLiteral("Could not mount Studio's drive.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A token left by one case would be reused by the next, which would then skip the sign-in it
    // wants to see fail.
    storage.values().clear();
    storeIntent(QStringLiteral(R"({"mode":"always"})"));
    useCard({studioEntry()});
    // Set directly, without calling the watchers: the new controller reads it when its pass runs.
    transport = ConnTransport::lan;
    c.setUp(*this);
    MountController& controller = make();
    run(controller.ensureMounted(c.explicitPass));
    EXPECT_EQ(row(QStringLiteral("nas-studio")).lastError, c.error);
    EXPECT_FALSE(row(QStringLiteral("nas-studio")).mounted);
    EXPECT_FALSE(row(QStringLiteral("nas-studio")).busy);
    // Undoes whatever the case may have changed, since all cases share one fixture.
    studio.server().clearFaults();
    mounter.failMount = false;
    idToken = QString::fromStdString(cloud.issueIdToken(member));
  }
}

TEST_F(MountControllerTest, SignOutRevokesWithTheCapturedSessionAndForgetsEveryToken) {
  storeIntent(QStringLiteral(R"({"mode":"always"})"));
  useCard({homeEntry(), studioEntry()});
  MountController& c = make();
  run(c.ensureMounted());
  ASSERT_EQ(c.state().mountedCount(), 2);
  // Copied before the sign-out, because the revocation removes the token from the server.
  const std::string homeToken = fk::webdavTokenState(home).mints.at(0).tokenId;

  // The route is gone already: the session's own client and bearer reach the old NAS.
  active->close();
  transport = ConnTransport::offline;
  run(c.unmountAllAtSignOut(
      SignedOutSession{QStringLiteral("nas-home"), baseOf(home), [this] { return capturedBearer(); }}));
  const auto& deletes = fk::webdavTokenState(home).deletes;
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].tokenId, homeToken);
  EXPECT_EQ(deletes[0].bearer, sessionBearer);
  EXPECT_TRUE(fk::webdavTokenState(home).tokens.empty());
  // No request goes to Studio: the captured session belongs to Home. Studio's stored token is
  // still forgotten below.
  EXPECT_TRUE(fk::webdavTokenState(studio).deletes.empty());
  EXPECT_EQ(mounter.unmounts.size(), 2);
  for (const QString& key : storage.values().keys()) {
    // The list key begins with the same prefix as the token keys, so it must be left out of this
    // check.
    if (key == SecureMountCredentialStore::kIdsKey) continue;
    EXPECT_FALSE(key.startsWith(SecureMountCredentialStore::kTokenKeyPrefix)) << key.toStdString();
  }
  EXPECT_EQ(storage.values().value(SecureMountCredentialStore::kIdsKey), QStringLiteral("[]"));
  // The current NAS's mint used the active client and so adds nothing to this list.
  ASSERT_EQ(bare.size(), 1u + 1u);  // the studio's background sign-in, then the revocation
  EXPECT_TRUE(bare.back()->isClosed());

  // Offline at sign-out: nothing is sent, the tokens still go.
  test::runTask(store.write(QStringLiteral("nas-home"), {QStringLiteral("wt-9"), QStringLiteral("t")}));
  run(c.unmountAllAtSignOut(std::nullopt));
  EXPECT_EQ(fk::webdavTokenState(home).deletes.size(), 1u);
  EXPECT_FALSE(storage.values().contains(QStringLiteral("mount_webdav_token_nas-home")));
  EXPECT_EQ(storage.values().value(QStringLiteral("mount_webdav_token_ids")), QStringLiteral("[]"));
}

TEST_F(MountControllerTest, ForgettingOverTheActiveClientRevokesOnlyWhileOnline) {
  storeIntent(QStringLiteral(R"({"mode":"always"})"));
  useCard({homeEntry()});
  MountController& c = make();
  run(c.ensureMounted());
  // True asks for the tokens to be forgotten as well. No captured session is passed, so the delete
  // goes over the active client and carries its bearer.
  run(c.unmountAll(true));
  const auto& deletes = fk::webdavTokenState(home).deletes;
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].bearer, sessionBearer);
  EXPECT_FALSE(storage.values().contains(QStringLiteral("mount_webdav_token_nas-home")));
}

}  // namespace
}  // namespace lk
