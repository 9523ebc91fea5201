// Claim, join and live access of the discovery controller, against a fake NAS with its
// sign-in endpoints, the fake cloud's card and registry, and the real connection
// manager, on virtual time.

#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "fakes/nas_auth_routes.h"
#include "support/test_support.h"
#include "features/discovery/claim_failure.h"
#include "features/discovery/discovery_controller.h"
#include "features/discovery/discovery_test_fixture.h"

namespace lk {
namespace {

using namespace discovery_test;
namespace fk = lk::fakes;
using connmgr_test::q;

// The fake NAS listens on this loopback address. The selected device and some old card entries
// repeat it, because a card entry of the same name is retired only if it shares an address with
// the claimed NAS.
constexpr const char* kHost = "127.0.186.3";
constexpr const char* kClaimCode = "482913";

// Adds a fake NAS to the discovery fixture. The NAS starts unclaimed with one known claim code, so
// a test reaches the join path by calling claimedByAnother() or scripting a reply, and by
// selecting a device marked as claimed.
class ClaimTest : public DiscoveryTest {
protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    fk::installNasAuthRoutes(nas);
    fk::dataPlaneState(nas).registryKey = "reg-new";
    // What the NAS says of its remote access: hydration merges it into the profile.
    nlohmann::json remote = fk::connectionProfileJson(nas);
    // The selected device carries no remote address, so a test that finds this url in the cached
    // profile knows that hydration ran and that its result was stored.
    remote["cloudflare"] = {
        {"enabled", true}, {"url", "https://cellar.example.test"}, {"healthy", true}, {"port_note", ""}};
    fk::dataPlaneState(nas).connectionProfile = remote;
    nas.withState([](fk::NasState& s) { s.device.claimCode = kClaimCode; });
  }
  // Port 0 means the port the fake listens on; another value points the selection elsewhere. The
  // claimed flag is what the scan is taken to have seen, not what the NAS holds now: device(false)
  // leads connect() to the claim endpoint and device(true) to the join endpoint, even if the NAS
  // has changed since.
  NasDevice device(bool claimed, int port = 0) const {
    return NasDevice{.id = q(nas.deviceId()),
                     .name = "Cellar",
                     .ip = kHost,
                     .port = port ? port : nas.port(),
                     .claimed = claimed,
                     .online = true};
  }
  // The owner claimed it already: a join is next.
  void claimedByAnother() { nas.claim(nas.addUser("owner@example.test", "Owner", "owner").id); }
  // Counts run on for the life of the fake, so a test that connects more than once compares
  // against a count taken beforehand. An asterisk matches any method or path.
  int requests(const char* method, const char* path) { return nas.server().requestCount(method, path); }
  // Hydration reads this endpoint, so the count tells how often hydration reached the NAS.
  int profileReads() { return requests("GET", "/api/v1/device/connection-profile"); }
  std::optional<ConnectionProfile> cachedProfile() { return run(ConnectionProfile::loadCached(*storage_)); }
  std::optional<AccountCard> cloudCard() { return run(cardStore->read(false)); }
  // An old card entry: the NAS's own, under another id, name, key and addresses.
  std::pair<std::string, nlohmann::ordered_json> oldEntry(const std::string& id, const std::string& name,
                                                          std::vector<std::string> ips,
                                                          std::optional<std::string> key) {
    // The key is erased first and put back only if one is given: std::nullopt yields an entry with
    // no registry_key field at all, which is a different case from a key that does not match.
    nlohmann::ordered_json entry = fk::cardEntryJson(nas, "member", std::move(ips));
    entry["name"] = name;
    entry.erase("registry_key");
    if (key) entry["registry_key"] = *key;
    return {id, entry};
  }
  // The closed count is the total for the whole test, not for the last attempt. A loop over cases
  // therefore passes a growing number, and a bracket closed twice shows up as well as one left
  // open.
  void expectNoOpenBracket(int closed) {
    EXPECT_EQ(openClaims, 0);
    EXPECT_EQ(closedClaims, closed);
  }

  fk::FakeNas nas{fk::FakeNas::Options{.host = kHost, .deviceId = "nas-claim", .name = "Cellar"}};
};

// Virtual time passes one due timer at a time, the loop idle in between.
QCoro::Task<void> waitFor(TimerSource* timers, qint64 ms) { co_await timers->sleep(ms); }

// An empty result means the call returned normally. An exception of another type is not caught
// here and fails the test, so an unclassified error cannot pass for a success.
std::optional<ClaimFailureException> claimFailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ClaimFailureException& e) {
    return e;
  }
  return std::nullopt;
}

// The NAS code of the ApiException the call raises, if it raises one.
std::optional<QString> apiCodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ApiException& e) {
    return e.code();
  }
  return std::nullopt;
}

// Runs each failure through a fresh controller against the same NAS. A scripted fault, a closed
// port or a failing token supplies the error, so the NAS is never really claimed and the rows do
// not depend on one another.
TEST_F(ClaimTest, EachFailedClaimOrJoinIsClassifiedAndLeavesNoProfile) {
  const auto nasError = [](int status, const char* code) {
    return fk::Fault{.status = status,
                     .body = QStringLiteral(R"({"error_code":"%1","message":"refused"})").arg(code).toStdString()};
  };
  // The rows fill these fields by position, so the order here must match theirs. A row without a
  // fault fails through refused or tokenFails instead, and a code of std::nullopt means that no
  // NAS code could be read from the failure.
  struct Case {
    const char* name;
    bool claimed;
    std::optional<fk::Fault> fault;  // on the claim or the join
    bool refused = false;            // nothing listens at the device's port
    bool tokenFails = false;
    ClaimFailure kind;
    std::optional<QString> code;
  };
  // A readable code decides between the two general kinds: a 429 with RATE_LIMITED_JOIN matches no
  // special kind and becomes serverRefused with its code kept, while a 500 with an HTML body has
  // no code and becomes signInOrNetwork, like a connection that never opened.
  const std::vector<Case> cases = {
      {"wrong PIN", false, nasError(400, "VALIDATION_BAD_CODE"), false, false, ClaimFailure::badCode,
       QString("VALIDATION_BAD_CODE")},
      {"claimed meanwhile", false, nasError(409, "CONFLICT_DEVICE_CLAIMED"), false, false, ClaimFailure::alreadyClaimed,
       QString("CONFLICT_DEVICE_CLAIMED")},
      {"phone not verified", false, nasError(403, "PERMISSION_PHONE_UNVERIFIED"), false, false,
       ClaimFailure::phoneNotVerified, QString("PERMISSION_PHONE_UNVERIFIED")},
      {"expired invite", true, nasError(410, "GONE_INVITE_LINK"), false, false, ClaimFailure::inviteExpired,
       QString("GONE_INVITE_LINK")},
      {"not a member", true, nasError(404, "NOT_FOUND_MEMBERSHIP"), false, false, ClaimFailure::notMember,
       QString("NOT_FOUND_MEMBERSHIP")},
      {"a code of no kind", true, nasError(429, "RATE_LIMITED_JOIN"), false, false, ClaimFailure::serverRefused,
       QString("RATE_LIMITED_JOIN")},
      {"a reply that is not JSON", false,
       fk::Fault{.status = 500, .body = "<html>oops</html>", .contentType = "text/html"}, false, false,
       ClaimFailure::signInOrNetwork, std::nullopt},
      {"no NAS at the address", false, std::nullopt, true, false, ClaimFailure::signInOrNetwork, std::nullopt},
      {"no fresh ID token", false, std::nullopt, false, true, ClaimFailure::signInOrNetwork, std::nullopt},
  };
  int closed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the previous row's fault would still answer, for example in the rows that
    // script none.
    nas.server().clearFaults();
    // The fault has to sit on the endpoint that the device's claimed flag will lead to; on the
    // other one it would never be met.
    if (c.fault) nas.server().setFault("POST", c.claimed ? "/api/v1/device/join" : "/api/v1/device/claim", *c.fault);
    service->tokenFails = c.tokenFails;
    debugLines().clear();
    DiscoveryController& discovery = build();
    discovery.select(device(c.claimed, c.refused ? fk::closedLoopbackPort(kHost) : 0));
    const std::optional<ClaimFailureException> failure =
        claimFailureOf([&] { run(discovery.connect(QString::fromLatin1(kClaimCode))); });
    // The checks below dereference the failure, so the test stops here if there is none.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->failure(), c.kind) << failure->what();
    EXPECT_EQ(failure->code(), c.code);
    // The classified exception keeps the error it was made from, so the underlying reason is not
    // lost to the caller.
    EXPECT_TRUE(failure->cause());
    // The count grows for every row, including the one whose ID token cannot be fetched: the
    // bracket is already open by the time the token is asked for.
    expectNoOpenBracket(++closed);
    settleManager();
    EXPECT_FALSE(manager_->profile());
    EXPECT_FALSE(cachedProfile());
    EXPECT_FALSE(discovery.state().connected);
    // The lines were cleared at the top of the row, so this is one line per failed attempt.
    ASSERT_EQ(debugLines().size(), 1);
    EXPECT_TRUE(debugLines()[0].startsWith("connect: claim/join failed: ")) << debugLines()[0].toStdString();
  }
  service->tokenFails = false;
  // The join rows select a device marked as claimed, yet the NAS itself stays unclaimed
  // throughout. The counts below cover all rows together: no failure got as far as hydration, the
  // withdrawal of a revocation or the session sync.
  EXPECT_FALSE(nas.withState([](const fk::NasState& s) { return s.device.claimed; }));
  EXPECT_EQ(profileReads(), 0);
  EXPECT_EQ(revocationDeletes(), 0);
  EXPECT_EQ(syncs, 0);
}

// The NAS's own refusals, unscripted: a wrong PIN, a NAS claimed since the scan, and a
// live-access code it does not know read as the table and the connect screen expect.
TEST_F(ClaimTest, TheNasOwnRefusalsReadAsTheTable) {
  DiscoveryController& discovery = build();
  discovery.select(device(false));
  std::optional<ClaimFailureException> failure =
      claimFailureOf([&] { run(discovery.connect(QStringLiteral("000000"))); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), ClaimFailure::badCode) << failure->what();
  EXPECT_EQ(failure->code(), "VALIDATION_BAD_CODE");

  // The NAS is claimed behind the controller's back. The selection still says unclaimed, so the
  // next connect() goes to the claim endpoint and, even with the right code, meets the conflict.
  claimedByAnother();
  failure = claimFailureOf([&] { run(discovery.connect(QString::fromLatin1(kClaimCode))); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->failure(), ClaimFailure::alreadyClaimed) << failure->what();
  EXPECT_EQ(failure->code(), "CONFLICT_DEVICE_CLAIMED");
  expectNoOpenBracket(2);

  // Selecting the device again replaces the outdated claimed flag. The rejected code then surfaces
  // as a plain ApiException, since live access does not use the claim classification.
  discovery.select(device(true));
  run(discovery.requestLiveAccess());
  EXPECT_EQ(apiCodeOf([&] { run(discovery.confirmLiveAccess(QStringLiteral("000000"))); }), "AUTH_BAD_CODE");
}

// With nothing selected, connect() reports false rather than throwing, and the two live-access
// calls return quietly. The token count matters too: the selection is checked before an ID token
// is fetched.
TEST_F(ClaimTest, WithoutASelectionNothingIsSentAndNoBracketOpened) {
  DiscoveryController& discovery = build();
  EXPECT_FALSE(run(discovery.connect(QString::fromLatin1(kClaimCode))));
  run(discovery.requestLiveAccess());
  run(discovery.confirmLiveAccess(QStringLiteral("123456")));
  expectNoOpenBracket(0);
  EXPECT_EQ(requests("*", "*"), 0);
  EXPECT_EQ(service->tokenCalls, 0);
  EXPECT_EQ(discovery.state(), DiscoveryState());
}

// A failure of the configure step is not a claim failure.
TEST_F(ClaimTest, AFailingConfigurePassesUnclassifiedAfterTheBracketCloses) {
  // Replaces the configure step with one that throws, leaving the other dependencies of the
  // fixture in place.
  DiscoveryController& discovery = build([](DiscoveryControllerDeps& d) {
    d.configure = [](std::optional<ConnectionProfile>) -> QCoro::Task<void> {
      throw std::runtime_error("storage refused");
    };
  });
  discovery.select(device(false));
  bool raised = false;
  try {
    run(discovery.connect(QString::fromLatin1(kClaimCode)));
  } catch (const ClaimFailureException&) {
    ADD_FAILURE() << "classified";
  } catch (const std::runtime_error& e) {
    raised = std::string(e.what()) == "storage refused";
  }
  EXPECT_TRUE(raised);
  expectNoOpenBracket(1);
  // No claim was sent, which shows that the manager is configured before the NAS is asked to
  // claim.
  EXPECT_EQ(requests("POST", "/api/v1/device/claim"), 0);
}

// The controller goes while the NAS holds the claim: the bracket still closes, and
// nothing of the gone controller is touched when the answer comes.
TEST_F(ClaimTest, TheBracketClosesWhenTheControllerGoesMidClaim) {
  // The held request keeps the claim unanswered until release(), which gives the test a fixed
  // point at which to destroy the controller.
  nas.server().setFault("POST", "/api/v1/device/claim", fk::Fault{.hold = true});
  DiscoveryController& discovery = build();
  discovery.select(device(false));
  QCoro::Task<bool> pending = discovery.connect(QString::fromLatin1(kClaimCode));
  // The controller must not go before the request has reached the NAS, or the test would cover an
  // earlier step than the claim itself.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("POST", "/api/v1/device/claim") == 1; }));
  EXPECT_EQ(openClaims, 1);
  // The discovery reference dangles from here on, so the checks below look only at the fixture's
  // counters and storage.
  controller.reset();
  nas.server().release("POST", "/api/v1/device/claim");
  ASSERT_TRUE(test::waitUntil([&] { return closedClaims == 1; }));
  expectNoOpenBracket(1);
  // The answer arrived, but the steps that follow a claim did not run for the destroyed
  // controller.
  EXPECT_EQ(syncs, 0);
  EXPECT_FALSE(cachedProfile());
}

// The stale entries of an account card, over the claimed NAS's new registry key (or
// none): the same key goes, the same name on a shared address goes whatever its key,
// the same name elsewhere and another name stay.
TEST_F(ClaimTest, AGoodClaimSettlesTheDeviceAndRetiresStaleEntries) {
  struct Case {
    const char* name;
    std::string registryKey;
    QStringList gone;
  };
  // Only old-key can match by key, as its name and address are both different; it therefore
  // survives the second row, where the NAS has no key. The entry old-name-nokey goes in both rows
  // because the second of its addresses is the NAS's own, while old-name-elsewhere shares the name
  // but not an address.
  const Case cases[] = {
      {"a new key", "reg-new", {"old-key", "old-name-nokey", "old-name-otherkey"}},
      {"no key", "", {"old-name-nokey", "old-name-otherkey"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row leaves the NAS claimed, and the second claim would meet a conflict without
    // this reset.
    nas.withState([](fk::NasState& s) {
      s.device.claimed = false;
      s.device.claimedBy.reset();
    });
    fk::dataPlaneState(nas).registryKey = c.registryKey;
    // Removes the profile of the previous row, so that the one checked below must come from this
    // claim.
    storage_->values().remove(QString::fromLatin1(ConnectionProfile::kCacheKey));
    // The card starts with old-key active, so finding nas-claim active afterwards proves that the
    // claim changed it.
    fk::putAccountCard(cloud, uid.toStdString(),
                       {oldEntry("old-key", "Basement", {"192.0.2.40"}, std::string("reg-new")),
                        oldEntry("old-name-nokey", "Cellar", {"192.0.2.50", kHost}, std::nullopt),
                        oldEntry("old-name-otherkey", "Cellar", {kHost}, std::string("reg-old")),
                        oldEntry("old-name-elsewhere", "Cellar", {"192.0.2.77"}, std::nullopt),
                        oldEntry("other-name", "Attic", {kHost}, std::nullopt)},
                       "old-key");
    // The counters carry over from the previous row, so each is compared with its value before
    // this claim.
    const int reads = profileReads();
    const int deletes = revocationDeletes();
    const int syncsBefore = syncs;
    debugLines().clear();
    DiscoveryController& discovery = build();
    discovery.select(device(false));
    EXPECT_TRUE(run(discovery.connect(QString::fromLatin1(kClaimCode))));

    EXPECT_TRUE(discovery.state().connected);
    EXPECT_TRUE(discovery.state().justClaimed);
    EXPECT_EQ(syncs, syncsBefore + 1);
    EXPECT_EQ(profileReads(), reads + 1);
    // The withdrawal is checked only in the row where the NAS has a registry key.
    if (!c.registryKey.empty()) {
      EXPECT_EQ(revocationDeletes(), deletes + 1);
    }
    // The claim path points no dashboard at the NAS: the naming pop-up comes instead.
    EXPECT_TRUE(focused.isEmpty());
    EXPECT_EQ(dashboardInvalidations, 0);
    EXPECT_TRUE(debugLines().isEmpty()) << debugLines().join("\n").toStdString();
    EXPECT_TRUE(nas.withState([](const fk::NasState& s) { return s.device.claimed; }));
    // The cached profile, hydrated with the NAS's remote access; the manager on it.
    const std::optional<ConnectionProfile> cached = cachedProfile();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->deviceId, "nas-claim");
    EXPECT_EQ(cached->lan.ips, QStringList{kHost});
    EXPECT_EQ(cached->cloudflare.url, "https://cellar.example.test");
    ASSERT_TRUE(manager_->profile());
    EXPECT_EQ(manager_->profile()->cloudflare.url, "https://cellar.example.test");
    // The card: the NAS active, the stale entries gone, the others kept.
    const std::optional<AccountCard> card = cloudCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->activeDeviceId, "nas-claim");
    QStringList kept;
    for (const CardNasEntry& entry : card->nases) kept.append(entry.deviceId);
    for (const QString& id : c.gone) EXPECT_FALSE(kept.contains(id)) << id.toStdString();
    EXPECT_TRUE(kept.contains("old-name-elsewhere"));
    EXPECT_TRUE(kept.contains("other-name"));
    EXPECT_TRUE(kept.contains("nas-claim"));
    // In the first row the keys are both reg-new and the entry goes; in the second the key is
    // empty, so the entry must still be there.
    EXPECT_EQ(kept.contains("old-key"), c.registryKey.empty());
  }
  expectNoOpenBracket(2);
  for (const QString& line : debugLines()) EXPECT_FALSE(line.contains(idToken));
}

// The post-claim steps swallow their failures: the device is claimed regardless.
TEST_F(ClaimTest, AClaimStandsWhenTheCardOrTheSyncFails) {
  // Both directions fail, so the card can be neither read nor written during the claim.
  cloud.server().setFault("GET", "/v1/account-card", fk::Fault{.status = 503, .body = "{}"});
  cloud.server().setFault("PUT", "/v1/account-card", fk::Fault{.status = 503, .body = "{}"});
  DiscoveryController& discovery = build([](DiscoveryControllerDeps& d) {
    d.syncFromNasSession = []() -> QCoro::Task<void> { throw std::runtime_error("recognize failed"); };
  });
  discovery.select(device(false));
  EXPECT_TRUE(run(discovery.connect(QString::fromLatin1(kClaimCode))));
  EXPECT_TRUE(discovery.state().connected);
  EXPECT_TRUE(discovery.state().justClaimed);
  EXPECT_EQ(profileReads(), 1);  // hydration still ran
  // The card's two 503 replies add no line of their own: the single line belongs to the session
  // sync.
  ASSERT_EQ(debugLines().size(), 1);
  EXPECT_TRUE(debugLines()[0].startsWith("post-claim session sync failed; the device is claimed regardless"));
  expectNoOpenBracket(1);

  // A step of the setup that fails ends the setup; the claim counts.
  nas.withState([](fk::NasState& s) { s.device.claimed = false; });
  debugLines().clear();
  int hydrations = 0;
  // The remember step throws and the hydration step counts its calls. A count of zero afterwards
  // shows that hydration comes after remembering and is skipped once that fails.
  DiscoveryController& again = build([&](DiscoveryControllerDeps& d) {
    d.remember = [](ConnectionProfile) -> QCoro::Task<void> { throw std::runtime_error("card refused"); };
    d.hydrateNasIdentity = [&](ConnectionProfile) {
      ++hydrations;
      return nothing();
    };
  });
  again.select(device(false));
  EXPECT_TRUE(run(again.connect(QString::fromLatin1(kClaimCode))));
  EXPECT_TRUE(again.state().justClaimed);
  EXPECT_EQ(hydrations, 0);
  ASSERT_EQ(debugLines().size(), 1);
  EXPECT_TRUE(debugLines()[0].startsWith("post-claim setup failed; the device is claimed regardless"));
  expectNoOpenBracket(2);
}

// A join differs from a claim in what follows it: justClaimed stays false, and the dashboard is
// pointed at the NAS and refreshed once. Hydration, the withdrawal and the session sync run once,
// as they do for a claim.
TEST_F(ClaimTest, AJoinWithTokensPointsTheDashboardAtTheNas) {
  claimedByAnother();
  fk::nasAuthState(nas).invites["INV-77"] = "member";
  DiscoveryController& discovery = build();
  discovery.select(device(true));
  EXPECT_TRUE(run(discovery.connect(QStringLiteral("INV-77"))));

  EXPECT_TRUE(discovery.state().connected);
  EXPECT_FALSE(discovery.state().justClaimed);
  EXPECT_EQ(focused, QStringList{"nas-claim"});
  EXPECT_EQ(dashboardInvalidations, 1);
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(profileReads(), 1);
  EXPECT_EQ(revocationDeletes(), 1);
  EXPECT_TRUE(gates.isEmpty());
  const std::optional<ConnectionProfile> cached = cachedProfile();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->cloudflare.url, "https://cellar.example.test");
  const std::optional<AccountCard> card = cloudCard();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->activeDeviceId, "nas-claim");
  expectNoOpenBracket(1);
}

// A join answered with a second-factor request still counts as connected and its profile is
// cached, but the steps that need a session wait until the gate is passed.
TEST_F(ClaimTest, AJoinThatNeedsASecondFactorOnlyEntersTheGate) {
  struct Case {
    const char* name;
    bool setup;
  };
  const Case cases[] = {{"verification", false}, {"set-up", true}};
  claimedByAnother();
  fk::nasAuthState(nas).invites["INV-77"] = "member";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Listed at all: the NAS asks for that step.
    fk::dataPlaneState(nas).totpRequired[uid.toStdString()] = true;
    // The first row's totpRequired entry stays in place; the set-up row adds to it, and the gate
    // must then report set-up rather than verification.
    if (c.setup) fk::dataPlaneState(nas).totpSetupRequired[uid.toStdString()] = true;
    gates.clear();
    DiscoveryController& discovery = build();
    discovery.select(device(true));
    EXPECT_TRUE(run(discovery.connect(QStringLiteral("INV-77"))));
    ASSERT_EQ(gates.size(), 1);
    // The gate receives a pair: whether the factor must be set up, and the token for finishing it.
    // That token must be one the NAS issued.
    EXPECT_EQ(gates[0].first, c.setup);
    EXPECT_EQ(fk::dataPlaneState(nas).totpTokens.count(gates[0].second.toStdString()), 1u);
    EXPECT_TRUE(discovery.state().connected);
    EXPECT_TRUE(cachedProfile());
  }
  // No hydration, no withdrawal, no sign-in sync, no dashboard focus.
  EXPECT_EQ(profileReads(), 0);
  EXPECT_EQ(revocationDeletes(), 0);
  EXPECT_EQ(syncs, 0);
  EXPECT_TRUE(focused.isEmpty());
  EXPECT_EQ(dashboardInvalidations, 0);
  expectNoOpenBracket(2);
}

TEST_F(ClaimTest, LiveAccessIsRequestedOnceAndConfirmedWithoutReconfiguring) {
  claimedByAnother();
  int configures = 0;
  DiscoveryController& discovery = build([&](DiscoveryControllerDeps& d) {
    // The init-capture copies the fixture's configure before the assignment replaces it. The
    // wrapper can then count the call and pass it on instead of calling itself.
    d.configure = [&, inner = d.configure](std::optional<ConnectionProfile> profile) {
      ++configures;
      return inner(std::move(profile));
    };
  });
  discovery.select(device(true));
  run(discovery.requestLiveAccess());
  EXPECT_TRUE(discovery.state().pendingAccessRequest);
  EXPECT_FALSE(discovery.state().connected);
  EXPECT_EQ(configures, 1);
  EXPECT_EQ(fk::nasAuthState(nas).accessRequests, 1);
  // The whole body is compared, so a further field sent along with the ID token would fail the
  // test.
  const auto body = nlohmann::json::parse(nas.server().requests("POST", "/api/v1/device/request-access").at(0).body);
  EXPECT_EQ(body, (nlohmann::json{{"id_token", idToken.toStdString()}}));

  // Nothing is polled while the admin decides.
  const int nasCalls = requests("POST", "*");
  // A virtual minute runs any timer due within it, so a polling timer would show up in the request
  // count.
  run(waitFor(&timers_, 60'000));
  EXPECT_EQ(requests("POST", "*"), nasCalls);
  EXPECT_EQ(fk::nasAuthState(nas).accessRequests, 1);

  // A code the NAS rejects: its error as it is, the manager still on the NAS.
  nas.server().setFault("POST", "/api/v1/device/confirm-access",
                        fk::Fault{.status = 403, .body = R"({"error_code":"AUTH_BAD_CODE","message":"wrong"})"});
  EXPECT_EQ(apiCodeOf([&] { run(discovery.confirmLiveAccess(QStringLiteral("000000"))); }), "AUTH_BAD_CODE");
  ASSERT_TRUE(manager_->profile());
  EXPECT_EQ(manager_->profile()->deviceId, "nas-claim");
  // The request stays pending after a wrong code, so another code can be entered without asking
  // the admin again.
  EXPECT_TRUE(discovery.state().pendingAccessRequest);
  EXPECT_FALSE(discovery.state().connected);

  // The admin's code: signed in, the dashboard pointed at the NAS, no second configure
  // (hydration's own configure aside).
  nas.server().clearFaults();
  fk::nasAuthState(nas).accessCodes[uid.toStdString()] = "654321";
  run(discovery.confirmLiveAccess(QStringLiteral("654321")));
  EXPECT_EQ(configures, 1);
  EXPECT_TRUE(discovery.state().connected);
  EXPECT_EQ(focused, QStringList{"nas-claim"});
  EXPECT_EQ(dashboardInvalidations, 1);
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(profileReads(), 1);
  // Live access opens no claim bracket at all, neither for the request nor for the two
  // confirmations.
  expectNoOpenBracket(0);
}

}  // namespace
}  // namespace lk
