/*
 * Drives the controller's automatic sign-in against a fake NAS and a fake cloud on virtual time,
 * then checks the final status, the requests sent and the side effects recorded. A test first sets
 * up the world (cloud user, NAS member, account card, stored token pair, address, profile), then
 * builds the controller and lets time pass. The controller reaches that world through closures
 * over the fixture, so a value changed in mid-test is seen at the next call. Table tests share one
 * fixture across their cases, so each case puts back what the one before it left and drops its
 * controller at the end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/account/account_card_test_fixture.h"
#include "core/account/device_registry.h"
#include "core/api/nas_dio.h"
#include "core/api/token_store.h"
#include "core/identity/fixed_device_model_test_fake.h"
#include "core/identity/firebase_token.h"
#include "core/identity/install_identity.h"
#include "core/identity/scripted_auth_service_test_fake.h"
#include "core/network/nas_probes.h"
#include "features/auth/auth_controller.h"
#include "features/auth/auth_factory.h"
#include "features/auth/auth_repository.h"
#include "features/settings/settings_repository.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "support/virtual_wait.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// A coroutine that is finished as soon as it is awaited, so a fake can do its work synchronously
// and still return the task type the dependency asks for.
QCoro::Task<void> done() { co_return; }

// seenMicros sets how recent the entry is: with 2000 against 1000 the first entry is the one seen
// last.
CardNasEntry entryAt(const QString& deviceId, QStringList ips, int port, qint64 seenMicros) {
  CardNasEntry e;
  e.deviceId = deviceId;
  e.name = QStringLiteral("NAS ") + deviceId;
  e.role = QStringLiteral("member");
  e.lan.ips = std::move(ips);
  e.lan.port = port;
  e.lastSeen = CardTime::fromMicros(seenMicros);
  return e;
}

// The controller with the real repository, settings, probes, card store and device
// registry over a fake NAS and the fake cloud; the connection manager is the test's
// own record (its profile and address, and what was configured).
class AutoLogin : public test::CardStoreFixture {
protected:
  // The token is issued by the fake cloud for the fixture's uid, and makeMember registers the same
  // uid at the NAS, so both sides agree on who signs in.
  void SetUp() override {
    CardStoreFixture::SetUp();
    fk::installNasAuthRoutes(nas);
    service->user = test::cloudUser(uid->toLocal8Bit().constData(), "Ada");
    service->token = QString::fromStdString(cloud.issueIdToken(uidText()));
  }
  // The controller goes first because its closures use the fixture and its clients; the clients
  // are closed next, while the base fixture is still up.
  void TearDown() override {
    controller.reset();
    for (auto& client : clients) client->close();
    CardStoreFixture::TearDown();
  }

  QString nasUrl() const { return QString::fromStdString(nas.baseUrl()); }
  QString nasId() const { return QString::fromStdString(nas.deviceId()); }
  // The membership is created without a display name, so the name is written into the NAS state
  // afterwards. An empty name gives a member for whom the NAS knows none.
  void makeMember(const std::string& displayName) {
    const std::string userId = fk::addMembership(nas, uidText(), "ada@example.com");
    nas.withState([&](fk::NasState& s) {
      for (auto& u : s.users)
        if (u.id == userId) u.displayName = displayName;
    });
  }
  ConnectionProfile profileOf(const QString& deviceId, const QString& ip, int port) {
    ConnectionProfile p;
    p.deviceId = deviceId;
    p.lan.ips = {ip};
    p.lan.port = port;
    return p;
  }
  // Keeps a reference to each client built on demand, so that TearDown can close it even if the
  // repository that used it is gone.
  std::shared_ptr<HttpClient> keep(std::shared_ptr<HttpClient> client) {
    clients.push_back(client);
    return client;
  }

  // The closures capture the fixture and read its members when called, not when built. Changing
  // activeUrl, online or profile later therefore takes effect without a new controller, and the
  // fixture must outlive it.
  AuthControllerDeps deps() {
    AuthControllerDeps d;
    d.identity = [this] { return service; };
    d.token = &token;
    d.activeUrl = [this] { return activeUrl; };
    // Each call builds a repository on the address of that moment. The bare client gets no token
    // store, unlike the one for the settings below.
    d.account.authRepository = [this] {
      return std::make_shared<AuthRepository>(keep(buildBareNasDio(QUrl(activeUrl), timers)), active, identity);
    };
    d.account.activeAccessToken = [this] { return active->access(); };
    d.account.lockEncryption = [this] { ++encryptionLocks; };
    d.account.invalidateSettings = [this] { ++settingsInvalidations; };
    d.account.forgetPurgeGeneration = [this](QString deviceId) { forgotten.append(deviceId); };
    d.account.refreshAccountCard = [this] { ++cardRefreshes; };
    d.autoLogin.timers = &timers;
    d.autoLogin.freshIdToken = [this] { return freshFirebaseIdToken(service, timers); };
    d.autoLogin.deviceOnline = [this] { return online; };
    d.autoLogin.connectionProfile = [this] { return profile; };
    d.autoLogin.connectionBaseUrl = [this] { return activeUrl; };
    // The configured profile becomes the current one, so later reads of connectionProfile return
    // it. activeUrl stays as the test set it.
    d.autoLogin.configure = [this](ConnectionProfile p) {
      configured.append(p.deviceId);
      profile = p;
      return done();
    };
    d.autoLogin.probeDeviceId = [this](QString base, QString deviceId) {
      return probes.probeNasDeviceId(std::move(base), std::move(deviceId));
    };
    // The address is noted before the probe runs, so failed probes are listed too and the list
    // shows the order tried. probeDeviceId above leaves no such trace.
    d.autoLogin.probeIdentity = [this](QString base, QString deviceId) {
      identityProbes.append(base);
      return probes.probeNasIdentity(std::move(base), std::move(deviceId));
    };
    // Null unless the test called useRealRegistry.
    d.autoLogin.registry = [this] { return registry; };
    d.autoLogin.registeredProfiles = [this] { return registeredNasProfiles(store); };
    d.autoLogin.cardStore = [this]() -> std::shared_ptr<AccountCardStore> { return store; };
    d.autoLogin.settings = [this] {
      auto client = keep(buildNasDio(QUrl(activeUrl), active, {}, timers));
      return std::make_shared<SettingsRepository>([client] { return client; });
    };
    // hydrateReturningLogin and takeNasHint stay empty, so those steps are skipped here.
    return d;
  }
  // Builds the controller and lets its first run end (virtual time passes).
  void start(std::function<void(AuthController&)> before = {}) {
    controller = makeAuthController(deps());
    if (before) before(*controller);
    // A run that never leaves loading ends this wait at its limit and then shows up in the test's
    // own status check. Tests that expect loading to last build the controller themselves.
    run(test::until(
        timers, [this] { return controller->state().status != AuthStatus::loading; }, 20000));
    test::drainEvents();
  }
  AuthStatus status() const { return controller->state().status; }
  int nasRequests(const char* method, const char* path) { return nas.server().requestCount(method, path); }

  // The loopback address is the one the tests write into profiles and card entries. The order of
  // the members below matters: token needs service, active needs tokens, identity needs model. The
  // controller comes last, so it is also destroyed first.
  fk::FakeNas nas{fk::FakeNas::Options{"127.0.0.2"}};
  std::shared_ptr<test::ScriptedAuthService> service = std::make_shared<test::ScriptedAuthService>();
  FirebaseTokenNotifier token{service};
  std::shared_ptr<NasTokenStore> tokens = std::make_shared<NasTokenStore>(storage);
  std::shared_ptr<ActiveNasTokenStore> active = std::make_shared<ActiveNasTokenStore>(tokens);
  test::FixedDeviceModel model;
  InstallIdentity identity{*storage, model};
  NasProbes probes{timers};
  std::shared_ptr<CardDeviceRegistry> registry = nullptr;
  // Empty means there is no address, which is how the adoption and stored-session tests start.
  QString activeUrl;
  std::optional<ConnectionProfile> profile;
  bool online = true;
  QStringList identityProbes;
  QStringList configured;
  QStringList forgotten;
  int encryptionLocks = 0;
  int settingsInvalidations = 0;
  int cardRefreshes = 0;
  std::vector<std::shared_ptr<HttpClient>> clients;
  std::unique_ptr<AuthController> controller;

  void useRealRegistry() { registry = std::make_shared<CardDeviceRegistry>(store, timers); }
};

TEST_F(AutoLogin, NoCloudUserIsSignedOutWithoutAskingAnyNas) {
  service->user.reset();
  // With a reachable address set, zero requests can only come from the missing user, not from a
  // missing address.
  activeUrl = nasUrl();
  start();
  EXPECT_EQ(status(), AuthStatus::unauthenticated);
  EXPECT_EQ(nasRequests("*", "*"), 0);
}

TEST_F(AutoLogin, WithoutAnAddressAStoredSessionAndProfileAreEnough) {
  profile = profileOf(nasId(), QStringLiteral("127.0.0.2"), nas.port());
  run(tokens->setActive(nasId()));
  run(tokens->save(nasId(), QStringLiteral("a1"), QStringLiteral("r1")));
  // Drops whatever the set-up sent, so the zero below counts the controller's run alone.
  cloud.server().clearRequests();
  start();
  EXPECT_EQ(status(), AuthStatus::fullyAuthenticated);
  EXPECT_EQ(nasRequests("*", "*"), 0);
  EXPECT_EQ(cloud.server().requestCount("*", "*"), 0);
}

TEST_F(AutoLogin, AdoptionProbesEveryAddressOfOneNasBeforeTheNext) {
  useRealRegistry();
  const uint16_t dead = fk::closedLoopbackPort("127.0.0.4");
  const QString deadId = QStringLiteral("nas-dead");
  struct Case {
    const char* name;
    bool twoNas;
    bool secondAnswers;
    QStringList probed;
    QString configured;
  };
  const QString deadA = QStringLiteral("http://127.0.0.4:") + QString::number(dead);
  const QString deadB = QStringLiteral("http://127.0.0.5:") + QString::number(dead);
  const QString live = QStringLiteral("http://127.0.0.2:") + QString::number(nas.port());
  const QString liveDead = QStringLiteral("http://127.0.0.2:") + QString::number(dead);
  // The first NAS has two addresses and the second has one. When the second answers, the probes
  // run deadA, deadB, live and nasId() is configured; when none answers, the same walk ends at
  // liveDead and the choice falls back to deadId. A single NAS leaves nothing to choose, so its
  // list is empty.
  const std::vector<Case> cases = {
      {"one registered NAS: configured without a probe", false, true, {}, deadId},
      {"the second answers: chosen after all of the first", true, true, {deadA, deadB, live}, nasId()},
      {"none answers: the last known", true, false, {deadA, deadB, liveDead}, deadId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountCard card;
    card.nases.append(entryAt(deadId, {QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5")}, dead, 2000));
    if (c.twoNas)
      card.nases.append(entryAt(nasId(), {QStringLiteral("127.0.0.2")}, c.secondAnswers ? nas.port() : dead, 1000));
    // The card names the dead NAS as active in every case, so the second case shows that an
    // answering NAS beats the active one.
    card.activeDeviceId = deadId;
    putCloudCard(card);
    identityProbes.clear();
    configured.clear();
    // configure stored a profile in the previous case; left in place, the next run would not start
    // without one and there would be nothing to adopt.
    profile.reset();
    cardRefreshes = 0;
    start();
    // Holds in the third case too, where no address answers: signing in does not depend on a
    // successful probe.
    EXPECT_EQ(status(), AuthStatus::fullyAuthenticated);
    EXPECT_EQ(identityProbes, c.probed);
    EXPECT_EQ(configured, QStringList{c.configured});
    EXPECT_EQ(cardRefreshes, 1);
    controller.reset();
  }
}

TEST_F(AutoLogin, ANotFoundDuringAClaimLeavesTheState) {
  activeUrl = nasUrl();
  controller = makeAuthController(deps());
  // The claim begins before any virtual time passes, so the answer to recognise arrives while it
  // is under way. The uid was never made a member, which is why the NAS does not find it.
  controller->beginClaim();
  run(test::until(
      timers, [this] { return nasRequests("POST", "/api/v1/auth/recognize") > 0; }, 5000));
  // The condition is never true, so this just lets 2000 of virtual time pass for the answer to be
  // handled.
  run(test::until(
      timers, [] { return false; }, 2000));
  EXPECT_EQ(status(), AuthStatus::loading);
  EXPECT_FALSE(controller->recognized());
  EXPECT_EQ(cloud.server().requestCount("*", "*"), 0);
}

TEST_F(AutoLogin, ANotFoundForgetsTheStoredNasOnlyWhenItProvesToBeIt) {
  struct Case {
    const char* name;
    bool profileIsThisNas;
    AuthStatus expected;
    int cardWrites;
  };
  // The fake NAS reports nasId() in both cases and sits at the same address; only the stored id
  // differs. With "nas-elsewhere" the ids do not match, so the session stays and the card is not
  // written. With nasId() they match: one card write, and the id is listed as forgotten.
  const std::vector<Case> cases = {
      {"another NAS answered: the cached session", false, AuthStatus::fullyAuthenticated, 0},
      {"the stored NAS itself: forgotten", true, AuthStatus::firebaseOnly, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString storedId = c.profileIsThisNas ? nasId() : QStringLiteral("nas-elsewhere");
    AccountCard card;
    card.nases.append(entryAt(storedId, {QStringLiteral("127.0.0.2")}, nas.port(), 1000));
    putCloudCard(card);
    // Only card writes made by the controller may count against cardWrites.
    cloud.server().clearRequests();
    activeUrl = nasUrl();
    profile = profileOf(storedId, QStringLiteral("127.0.0.2"), nas.port());
    run(tokens->setActive(storedId));
    run(tokens->save(storedId, QStringLiteral("a1"), QStringLiteral("r1")));
    forgotten.clear();
    start();
    EXPECT_EQ(status(), c.expected);
    EXPECT_EQ(requests("PUT"), c.cardWrites);
    EXPECT_EQ(forgotten, c.profileIsThisNas ? QStringList{storedId} : QStringList());
    controller.reset();
  }
}

TEST_F(AutoLogin, ATokenRefreshThatTimesOutWaitsOnlyWhileOnline) {
  // No token at hand and a refresh that hangs: only the 6 s limit on the refresh can end the wait.
  service->token.reset();
  service->holdToken = true;
  for (const bool isOnline : {true, false}) {
    SCOPED_TRACE(isOnline ? "online" : "offline");
    online = isOnline;
    controller = makeAuthController(deps());
    // 8000 is past the refresh limit, so the outcome of the timeout is visible. Online, the status
    // is still loading then and the wait runs to its end; offline, it turns to firebaseOnly.
    run(test::until(
        timers, [this] { return controller->state().status != AuthStatus::loading; }, 8000));
    EXPECT_EQ(status(), isOnline ? AuthStatus::loading : AuthStatus::firebaseOnly);
    controller.reset();
    // The held refresh ends, so no waiting coroutine outlives the test.
    if (service->held) service->held->set();
    test::drainEvents();
  }
}

TEST_F(AutoLogin, AFoundUserTakesTheNasNamesAndTheCardWins) {
  struct Case {
    const char* name;
    std::string nasName;
    std::optional<QString> cardName;
    const char* cloudName;
    AuthStatus status;
    QString first;
    QString last;
    std::optional<std::string> put;  // the PUT /api/v1/me body
  };
  // The name splits at the first space: "Ann Marie Lee" gives "Ann" and "Marie Lee", while "Ann
  // Lee" keeps the second space and gives " Lee". A differing card name is pushed to the NAS, yet
  // the state keeps the names the NAS reported in this run.
  const std::vector<Case> cases = {
      {"three words", "Ann Marie Lee", std::nullopt, "Ada", AuthStatus::fullyAuthenticated, QStringLiteral("Ann"),
       QStringLiteral("Marie Lee"), std::nullopt},
      {"one word", "Ann", std::nullopt, "Ada", AuthStatus::fullyAuthenticated, QStringLiteral("Ann"), QString(),
       std::nullopt},
      {"a double space keeps its empty piece", "Ann  Lee", std::nullopt, "Ada", AuthStatus::fullyAuthenticated,
       QStringLiteral("Ann"), QStringLiteral(" Lee"), std::nullopt},
      {"a differing card name", "Ann Lee", QStringLiteral("Card Name"), "Ada", AuthStatus::fullyAuthenticated,
       QStringLiteral("Ann"), QStringLiteral("Lee"), R"({"display_name":"Card Name","email":"card@example.com"})"},
      {"a blank card name changes nothing", "Ann Lee", QStringLiteral("  "), "Ada", AuthStatus::fullyAuthenticated,
       QStringLiteral("Ann"), QStringLiteral("Lee"), std::nullopt},
      {"no NAS name: the cloud's is pushed", "", std::nullopt, "Ada Byron", AuthStatus::fullyAuthenticated,
       QStringLiteral("Ada"), QStringLiteral("Byron"), R"({"display_name":"Ada Byron","email":"ada@example.com"})"},
      {"no name anywhere", "", std::nullopt, "", AuthStatus::needsProfile, QString(), QString(), std::nullopt},
  };
  makeMember("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->user->displayName = QString::fromLatin1(c.cloudName);
    // users.back() is the member added just before the loop; adding another user after it would
    // make these lines edit the wrong one.
    nas.withState([&](fk::NasState& s) {
      s.users.back().displayName = c.nasName;
      s.users.back().email = "ada@example.com";
    });
    AccountCard card;
    // A blank card name still creates a card profile, which sets that case apart from having none.
    if (c.cardName) {
      CardProfile cp;
      cp.displayName = *c.cardName;
      cp.email = QStringLiteral("card@example.com");
      card.profile = cp;
    }
    putCloudCard(card);
    // Without the local copy the card has to come from the cloud, not from the previous case. The
    // requests and the stored tokens are cleared for the same reason.
    run(store->clearLocal());
    nas.server().clearRequests();
    run(tokens->clearAll());
    activeUrl = nasUrl();
    encryptionLocks = 0;
    start();
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(controller->state().firstName.value_or(QString()), c.first);
    EXPECT_EQ(controller->state().lastName.value_or(QString()), c.last);
    // The address from the card goes only into the PUT body; the state keeps the one from the NAS.
    EXPECT_EQ(controller->state().email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(encryptionLocks, 1);
    const auto puts = nas.server().requests("PUT", "/api/v1/me");
    // An assertion, so that puts[0] is not read from an empty list. The body is compared as text,
    // so the order of its keys counts.
    ASSERT_EQ(puts.size(), c.put ? 1u : 0u);
    if (c.put) {
      EXPECT_EQ(puts[0].body, *c.put);
    }
    // Without a card profile a NAS name seeds it.
    const std::optional<AccountCard> after = cloudCard();
    ASSERT_TRUE(after);
    // The seed is the NAS name unsplit, such as "Ann Marie Lee". A name that came from the cloud
    // account does not seed the card: in the "Ada Byron" case the profile stays absent.
    const bool seeds = !c.cardName && !c.nasName.empty();
    EXPECT_EQ(after->profile.has_value(), c.cardName.has_value() || seeds);
    if (seeds) {
      EXPECT_EQ(after->profile->displayName.toStdString(), c.nasName);
    }
    controller.reset();
  }
}

TEST_F(AutoLogin, ARecognisedUserIsNotAskedForAgainAndAFailingProfileStillSignsIn) {
  makeMember("Ann Lee");
  activeUrl = nasUrl();
  // Recognise succeeds and only the profile read after it fails, which separates being signed in
  // from having a name.
  nas.server().setFault("GET", "/api/v1/me", fk::Fault{.status = 500, .body = R"({"error_code":"INTERNAL"})"});
  start();
  // The pair was stored before the profile failed.
  EXPECT_EQ(status(), AuthStatus::fullyAuthenticated);
  EXPECT_FALSE(controller->state().firstName);
  EXPECT_TRUE(controller->recognized());
  EXPECT_EQ(nasRequests("POST", "/api/v1/auth/recognize"), 1);
  // A new token and a moved address start runs that send no second recognise.
  service->token = QString::fromStdString(cloud.issueIdToken(uidText()));
  service->changeUser(service->user);
  run(token.refreshToken());
  // The trailing slash makes a different address string that still leads to the same NAS.
  activeUrl = QStringLiteral("http://127.0.0.2:") + QString::number(nas.port()) + QStringLiteral("/");
  controller->activeUrlMaybeChanged();
  const int runs = controller->autoLoginGeneration();
  run(test::until(
      timers, [] { return false; }, 2000));
  // Shows that further runs did start; without that, an unchanged recognise count would prove
  // nothing.
  EXPECT_GT(controller->autoLoginGeneration(), 1);
  EXPECT_GE(runs, 2);
  EXPECT_EQ(nasRequests("POST", "/api/v1/auth/recognize"), 1);
  EXPECT_EQ(status(), AuthStatus::fullyAuthenticated);

  // After a claim, join or NAS switch the session is recognised anew.
  nas.server().clearFaults();
  // With the fault gone the profile read works, so the name missing so far is filled in from "Ann
  // Lee". The count of settings invalidations covers the whole test, so the runs before this call
  // made none.
  run(controller->syncFromNasSession());
  EXPECT_EQ(nasRequests("POST", "/api/v1/auth/recognize"), 2);
  EXPECT_EQ(settingsInvalidations, 1);
  EXPECT_EQ(controller->state().firstName, QStringLiteral("Ann"));
}

TEST_F(AutoLogin, ASignOutWhileTheRecogniseIsHeldStoresNothing) {
  // The user must be a member: the held answer then carries a sign-in that could be stored by
  // mistake.
  makeMember("Ada Lovelace");
  activeUrl = nasUrl();
  nas.server().setFault("POST", "/api/v1/auth/recognize", fk::Fault{.hold = true});
  controller = makeAuthController(deps());
  // Waiting until the server holds the request makes sure the sign-out falls between sending and
  // answer.
  run(test::until(
      timers, [this] { return nas.server().heldCount("POST", "/api/v1/auth/recognize") > 0; }, 10000));
  controller->signOut();
  run(tokens->clearAll());
  // The fault is removed before the release, so a further recognise would not be held again.
  nas.server().clearFaults();
  nas.server().release("POST", "/api/v1/auth/recognize");
  // Gives the late answer time to arrive and be dropped; checking at once would pass even if it
  // were stored later.
  run(test::until(
      timers, [] { return false; }, 3000));
  EXPECT_EQ(status(), AuthStatus::unauthenticated);
  EXPECT_FALSE(run(tokens->unassignedAccess()));
  EXPECT_EQ(nasRequests("GET", "/api/v1/me"), 0);
}

}  // namespace
}  // namespace lk
