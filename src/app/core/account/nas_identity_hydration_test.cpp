/*
 * Runs the hydrator against a fake NAS and a fake cloud, and the sign-in lookup against the fake
 * NAS alone. The hydration tests compare the four places a run can leave traces: the returned
 * profile, the cached profile in storage, the configure calls and the account card. To test a
 * removal in mid-run, they hold one step, move the purge generation and then release the step. The
 * sign-in tests use virtual time, so the time limit passes without a real wait.
 */
#include "core/account/nas_identity_hydration.h"

#include "core/account/account_card_test_fixture.h"
#include "core/api/nas_purge_generations.h"
#include "core/http/http_client.h"
#include "core/network/nas_route_state.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "support/nas_test_client.h"

namespace lk {
namespace {

using test::idsOf;
using test::nasEntry;

const char* kProfilePath = "/api/v1/device/connection-profile";

struct Hydration : test::CardStoreFixture {
  fakes::FakeNas nas;
  NasPurgeGenerations purge;
  std::shared_ptr<HttpClient> nasClient;
  std::vector<ConnectionProfile> configured;
  // Declared last and so destroyed first: its dependencies point to purge and capture the fixture.
  std::unique_ptr<NasIdentityHydrator> hydrator;

  void SetUp() override {
    CardStoreFixture::SetUp();
    fakes::installDataPlaneRoutes(nas);
    const fakes::NasUser user = nas.addUser("ada@example.com");
    nasClient = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
    // The name and LAN address differ from those in clientProfile, so a test can tell which side
    // won the merge. The tunnel and P2P blocks exist only here.
    fakes::dataPlaneState(nas).connectionProfile = nlohmann::json{
        {"device_id", nas.deviceId()},
        {"device_name", "The NAS's own name"},
        {"lan", {{"ips", {"10.0.0.1"}}, {"port", 7070}, {"healthy", true}}},
        {"cloudflare", {{"enabled", true}, {"url", "https://tunnel.example"}, {"healthy", true}}},
        {"custom_domain", {{"domain", ""}, {"enabled", false}, {"healthy", false}}},
        {"p2p", {{"enabled", true}, {"public_key", "pk"}, {"cert_fingerprint", "fp"}, {"signal_key", "sk"}}}};
    NasIdentityHydrator::Deps deps;
    deps.purge = &purge;
    deps.timers = &timers;
    deps.fetchProfile = [this](std::shared_ptr<HttpClient> client) {
      // Tests that pass no client fall back to the signed-in one, as the active NAS's main client
      // would be used.
      return fetchNasConnectionProfile(client ? client : nasClient);
    };
    deps.persist = [this](ConnectionProfile p) { return ConnectionProfile::persist(*storage, std::move(p)); };
    deps.clearCached = [this] { return ConnectionProfile::clear(*storage); };
    deps.configure = [this](ConnectionProfile p) { return recordConfigure(std::move(p)); };
    deps.store = store;
    hydrator = std::make_unique<NasIdentityHydrator>(std::move(deps));
  }

  // Records the profile in place of a connection manager, so a test can see both whether configure
  // ran and with what.
  QCoro::Task<void> recordConfigure(ConnectionProfile profile) {
    configured.push_back(std::move(profile));
    co_return;
  }

  ConnectionProfile clientProfile() {
    ConnectionProfile p;
    p.deviceId = QString::fromStdString(nas.deviceId());
    p.deviceName = QStringLiteral("Client's name");
    p.lan.ips = {QStringLiteral("192.0.2.50")};
    return p;
  }
  bool persisted() { return storage->values().contains(QString::fromLatin1(ConnectionProfile::kCacheKey)); }
  // Holds the NAS's answer until the test has moved the purge generation.
  void forgetDuring(const char* method, const char* path) {
    // Only holds the answer; the test itself has to move the generation and then release the same
    // route.
    nas.server().setFault(method, path, fakes::Fault{.hold = true});
  }
};

// Starts with another NAS active, so the final active id shows that the claim moved it.
TEST_F(Hydration, AClaimMergesPersistsConfiguresAndMakesTheNasActive) {
  AccountCard card;
  card.nases = {nasEntry("other")};
  card.activeDeviceId = QStringLiteral("other");
  putCloudCard(card);
  const std::optional<ConnectionProfile> merged = run(hydrator->hydrate(clientProfile(), NasTouch::claimOrJoin));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->deviceName, QStringLiteral("The NAS's own name"));
  EXPECT_EQ(merged->lan.ips, QStringList{QStringLiteral("192.0.2.50")});
  EXPECT_EQ(merged->cloudflare.url, QStringLiteral("https://tunnel.example"));
  EXPECT_EQ(merged->p2p.signalKey, QStringLiteral("sk"));
  EXPECT_TRUE(persisted());
  ASSERT_EQ(configured.size(), 1u);
  EXPECT_EQ(configured[0], *merged);
  const AccountCard after = *cloudCard();
  EXPECT_EQ(after.activeDeviceId, merged->deviceId);
  EXPECT_EQ(after.find(merged->deviceId)->role, QStringLiteral("member"));
  EXPECT_EQ(after.find(merged->deviceId)->p2p.publicKey, QStringLiteral("pk"));
}

// The answer is none and nothing is persisted or configured, yet the card gets the unmerged
// profile and the NAS becomes active.
TEST_F(Hydration, AClaimWhoseFetchFailsStillRecordsTheClientsProfile) {
  nas.server().setFault("GET", kProfilePath, fakes::Fault{.status = 500});
  EXPECT_EQ(run(hydrator->hydrate(clientProfile(), NasTouch::claimOrJoin)), std::nullopt);
  EXPECT_FALSE(persisted());
  EXPECT_TRUE(configured.empty());
  const AccountCard after = *cloudCard();
  ASSERT_EQ(after.nases.size(), 1);
  EXPECT_EQ(after.nases[0].name, QStringLiteral("Client's name"));
  EXPECT_FALSE(after.nases[0].p2p.enabled);
  EXPECT_EQ(after.activeDeviceId, clientProfile().deviceId);
}

TEST_F(Hydration, ANasForgottenDuringTheFetchIsWrittenNowhere) {
  forgetDuring("GET", kProfilePath);
  test::Started<std::optional<ConnectionProfile>> running(hydrator->hydrate(clientProfile(), NasTouch::claimOrJoin));
  // Once the request has arrived, the hydrator has noted its generation. Forgetting earlier could
  // go unnoticed, because the new generation would be the one noted.
  ASSERT_TRUE(nas.server().waitForRequest("GET", kProfilePath));
  purge.forget(clientProfile().deviceId);
  nas.server().release("GET", kProfilePath);
  ASSERT_TRUE(test::waitUntil([&] { return running.done(); }));
  EXPECT_EQ(running.result(), std::nullopt);
  EXPECT_FALSE(persisted());
  EXPECT_TRUE(configured.empty());
  EXPECT_EQ(cloudCard(), std::nullopt);
  // No upload at all, rather than an entry written and then removed.
  EXPECT_EQ(requests("PUT"), 0);
}

TEST_F(Hydration, ANasForgottenWhileItsProfileIsStoredIsTakenOutAgain) {
  // Stops the run inside persist, after the check that follows the fetch, so only the check after
  // persist can notice the sign-out.
  storage->hold(MemorySecureStorage::kWrite, QString::fromLatin1(ConnectionProfile::kCacheKey));
  test::Started<std::optional<ConnectionProfile>> running(hydrator->hydrate(clientProfile(), NasTouch::claimOrJoin));
  ASSERT_TRUE(test::waitUntil([&] { return storage->waiting() == 1; }));
  // A sign-out names no device but must count as forgetting this NAS as well.
  purge.signOut();
  storage->release();
  ASSERT_TRUE(test::waitUntil([&] { return running.done(); }));
  EXPECT_EQ(running.result(), std::nullopt);
  EXPECT_FALSE(persisted());
  // The held write completes on release, so the cached profile has to be deleted again, not just
  // left unwritten.
  EXPECT_GE(storage->calls(MemorySecureStorage::kRemove), 1);
  EXPECT_TRUE(configured.empty());
  EXPECT_EQ(requests("PUT"), 0);
}

TEST_F(Hydration, ADataPlaneSessionKeepsTheActiveNas) {
  AccountCard card;
  card.nases = {nasEntry("active")};
  card.activeDeviceId = QStringLiteral("active");
  putCloudCard(card);
  const std::optional<ConnectionProfile> merged =
      run(hydrator->hydrate(clientProfile(), NasTouch::dataPlane, nasClient));
  ASSERT_TRUE(merged);
  // The fetch worked, so it is the kind of touch that rules out persisting and configuring.
  EXPECT_FALSE(persisted());
  EXPECT_TRUE(configured.empty());
  const AccountCard after = *cloudCard();
  EXPECT_EQ(idsOf(after), (QStringList{"active", clientProfile().deviceId}));
  EXPECT_EQ(after.activeDeviceId, QStringLiteral("active"));
  // The new entry goes behind the existing one and carries the tunnel address from the NAS's
  // answer, so the merge happens for this touch too.
  EXPECT_EQ(after.nases[1].cloudflare.url, QStringLiteral("https://tunnel.example"));
}

// The default role is "member" and the default key is none, so "admin" and "reg-9" on the card can
// only come from the arguments.
TEST_F(Hydration, AReturningLoginKeepsTheGivenRoleAndKey) {
  const std::optional<ConnectionProfile> merged = run(hydrator->hydrate(
      clientProfile(), NasTouch::returningLogin, nullptr, QStringLiteral("reg-9"), QStringLiteral("admin")));
  ASSERT_TRUE(merged);
  // Unlike a claim, a returning sign-in leaves the cached profile alone, though it does make the
  // NAS active.
  EXPECT_FALSE(persisted());
  const CardNasEntry entry = cloudCard()->nases.at(0);
  EXPECT_EQ(entry.role, QStringLiteral("admin"));
  EXPECT_EQ(entry.registryKey, QStringLiteral("reg-9"));
  EXPECT_EQ(entry.lastSeen, CardTime(timers.now()));
  EXPECT_EQ(cloudCard()->activeDeviceId, entry.deviceId);
}

// ---- Single sign-on availability ----

struct SsoInfo : ::testing::Test {
  fakes::FakeNas nas;
  test::VirtualTimerSource timers;
  // Must follow timers, since members are initialised in order of declaration and this one uses
  // it.
  std::shared_ptr<HttpClient> client = HttpClient::create(HttpClientOptions{}, timers);
  SsoLoginInfo fetch(const QString& base) { return test::runTaskVirtual(fetchSsoLoginInfo(base, client), timers); }
  QString base() const { return QString::fromStdString(nas.baseUrl()); }
};

TEST_F(SsoInfo, TheSsoBlockOfTheDeviceInfo) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> sso;
    SsoLoginInfo info;
  };
  // An empty block and a missing one give equal results, as do the mistyped cases, because not
  // available is the default value: disabled, with no name.
  const Case cases[] = {
      {"no block", std::nullopt, SsoLoginInfo::notAvailable()},
      {"enabled without a name", nlohmann::json{{"enabled", true}}, SsoLoginInfo{true, QString()}},
      {"enabled with a name", nlohmann::json{{"enabled", true}, {"display_name", "Acme"}},
       SsoLoginInfo{true, QStringLiteral("Acme")}},
      {"empty block", nlohmann::json::object(), SsoLoginInfo{false, QString()}},
      {"mistyped", nlohmann::json{{"enabled", "yes"}}, SsoLoginInfo::notAvailable()},
      {"not an object", nlohmann::json::array({1}), SsoLoginInfo::notAvailable()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nas.withState([&](fakes::NasState& s) { s.sso = c.sso; });
    EXPECT_EQ(fetch(base()), c.info);
  }
}

TEST_F(SsoInfo, EveryFailureIsNotAvailable) {
  // Sign-in is enabled throughout, so a result of not available can only come from the failure
  // being tested.
  nas.withState([](fakes::NasState& s) { s.sso = nlohmann::json{{"enabled", true}}; });
  EXPECT_EQ(fetch(QString()), SsoLoginInfo::notAvailable());
  // An empty address must end the call before a request is sent.
  EXPECT_EQ(nas.server().requestCount("*", "*"), 0);
  // With times set to 1 the fault is used up by one request, so the next case starts from a
  // working server.
  nas.server().setFault("GET", "/api/v1/device/info", fakes::Fault{.status = 503, .times = 1});
  EXPECT_EQ(fetch(base()), SsoLoginInfo::notAvailable());
  nas.server().setFault("GET", "/api/v1/device/info", fakes::Fault{.status = 200, .body = "not json", .times = 1});
  EXPECT_EQ(fetch(base()), SsoLoginInfo::notAvailable());
  // No answer within the limit.
  nas.server().setFault("GET", "/api/v1/device/info", fakes::Fault{.silent = true, .times = 1});
  EXPECT_EQ(fetch(base()), SsoLoginInfo::notAvailable());
  // With the faults used up, the same call succeeds, which shows that the earlier results were not
  // caused by the setup.
  EXPECT_EQ(fetch(base()), (SsoLoginInfo{true, QString()}));
}

// The route exists only below /p2p-token. Resolving the absolute path against the host would drop
// that prefix, miss the route and give not available.
TEST_F(SsoInfo, APeerToPeerPathTokenStaysInFront) {
  fakes::FakeHttpServer loopback;
  loopback.route("GET", "/p2p-token/api/v1/device/info", [](const fakes::HttpRequest&) {
    return fakes::HttpResponse::json(200, {{"sso", {{"enabled", true}, {"display_name", "Acme"}}}});
  });
  EXPECT_EQ(fetch(QString::fromStdString(loopback.baseUrl()) + QStringLiteral("/p2p-token")),
            (SsoLoginInfo{true, QStringLiteral("Acme")}));
}

}  // namespace
}  // namespace lk
