/*
 * Checks the NAS sign-in calls against fake NAS servers and a fake cloud that issues the ID
 * tokens, with timers on virtual time. The fixture joins a real token store over memory to clients
 * for those servers, and the tests look at three things: the result of a call, the body the server
 * received and what the store holds afterwards. Prepared faults replace, drop or hold an answer. A
 * second fixture holds a recognise call open, so that a sign-out or a switch of NAS can happen
 * between request and reply.
 */
#include "features/auth/auth_repository.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/api/api_exception.h"
#include "core/api/nas_dio.h"
#include "core/api/token_store.h"
#include "core/http/http_failure.h"
#include "core/identity/fixed_device_model_test_fake.h"
#include "core/identity/install_identity.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/json/json_read.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Parses into ordered_json because the plain nlohmann json type sorts its keys, which would hide a
// wrong order in the body.
std::vector<std::string> keysOf(const std::string& body) {
  std::vector<std::string> keys;
  const nlohmann::ordered_json json = nlohmann::ordered_json::parse(body);
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A NAS with sign-in endpoints, a cloud user who is a member, and the active-NAS token
// store over memory, on virtual time.
class AuthRepositoryTest : public ::testing::Test {
protected:
  // The member belongs to both NASes, so a switch between them is not a change of membership; the
  // stranger belongs to neither.
  void SetUp() override {
    fk::installNasAuthRoutes(nas);
    fk::installNasAuthRoutes(other);
    member = cloud.addUser("member@example.com").uid;
    stranger = cloud.addUser("stranger@example.com").uid;
    fk::addMembership(nas, member, "member@example.com");
    fk::addMembership(other, member, "member@example.com");
  }
  void TearDown() override {
    for (auto& client : clients) client->close();
  }

  std::shared_ptr<HttpClient> bare(fk::FakeNas& at) {
    // The client is also kept in the list so that TearDown closes it, even after the repository
    // that used it is gone.
    clients.push_back(buildBareNasDio(QUrl(QString::fromStdString(at.baseUrl())), timers));
    return clients.back();
  }
  AuthRepository repository(fk::FakeNas& at) { return AuthRepository(bare(at), active, identity); }
  QString idToken(const std::string& uid) { return QString::fromStdString(cloud.issueIdToken(uid)); }
  QString deviceOf(fk::FakeNas& at) { return QString::fromStdString(at.deviceId()); }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    // Drives the task to its end on the virtual timers, so a test can use a coroutine's result
    // like a plain return value and catch what it throws.
    return test::runTaskVirtual(std::move(task), timers);
  }
  std::optional<QString> accessOf(const QString& deviceId) { return run(tokens->access(deviceId)); }
  // Gives an empty string when the path was never posted to; keysOf() would then throw, as empty
  // text is not JSON.
  std::string lastBody(fk::FakeNas& at, const char* path) {
    const auto seen = at.server().requests("POST", path);
    return seen.empty() ? std::string() : seen.back().body;
  }
  // Replaces the answer of the first NAS for this path; tests that need its real answer again call
  // clearFaults().
  void answer(const char* path, int status, std::string body) {
    nas.server().setFault("POST", path, fk::Fault{.status = status, .body = std::move(body)});
  }

  // The two servers get different loopback addresses, so a client built for one cannot be taken
  // for a client of the other.
  fk::FakeNas nas{fk::FakeNas::Options{"127.0.0.2"}};
  fk::FakeNas other{fk::FakeNas::Options{"127.0.0.3"}};
  fk::FakeCloud cloud;
  test::VirtualTimerSource timers;
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<NasTokenStore> tokens = std::make_shared<NasTokenStore>(storage);
  std::shared_ptr<ActiveNasTokenStore> active = std::make_shared<ActiveNasTokenStore>(tokens);
  test::FixedDeviceModel model;
  // Declared after the storage and the model because it is built from both, and members are
  // initialised in the order of their declaration.
  InstallIdentity identity{*storage, model};
  std::vector<std::shared_ptr<HttpClient>> clients;
  std::string member;
  std::string stranger;
};

// One table covers the ways a recognise reply can be read. For example, a reply with totp_token
// "t1" and no set-up flag must give totpRequired and leave the store without an access token,
// while an empty totp_token next to a pair counts as no TOTP step and gives found.
TEST_F(AuthRepositoryTest, RecognizeReadsTheGateAndStoresOnlyAFoundPair) {
  struct Case {
    const char* name;
    bool asMember;
    std::optional<std::string> reply;  // the NAS's real answer when none
    RecognizeResultStatus expected;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"member", true, std::nullopt, RecognizeResultStatus::found, true},
      {"no membership", false, std::nullopt, RecognizeResultStatus::notFound, false},
      {"empty totp token beside a pair", true, R"({"totp_token":"","access_token":"a1","refresh_token":"r1"})",
       RecognizeResultStatus::found, true},
      {"totp without a set-up flag", true, R"({"totp_token":"t1"})", RecognizeResultStatus::totpRequired, false},
      {"totp set-up", true, R"({"totp_token":"t1","totp_setup_required":true})",
       RecognizeResultStatus::totpSetupRequired, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so an access token seen further down can only come from this case's
    // call.
    run(tokens->clearAll());
    run(tokens->setActive(deviceOf(nas)));
    nas.server().clearFaults();
    if (c.reply) answer("/api/v1/auth/recognize", 200, *c.reply);
    AuthRepository repo = repository(nas);
    const RecognizeResult result = run(repo.recognize(idToken(c.asMember ? member : stranger)));
    EXPECT_EQ(result.status, c.expected);
    // The store and the result have to agree: a pair is in both or in neither.
    EXPECT_EQ(accessOf(deviceOf(nas)).has_value(), c.stored);
    EXPECT_EQ(result.tokens.has_value(), c.stored);
    if (c.stored) {
      EXPECT_EQ(result.tokens->accessToken, *accessOf(deviceOf(nas)));
    }
    if (result.totpToken) {
      EXPECT_EQ(*result.totpToken, QStringLiteral("t1"));
    }
  }
  // The real pair carries the NAS's registry key and works at the NAS.
  nas.server().clearFaults();
  AuthRepository repo = repository(nas);
  const RecognizeResult found = run(repo.recognize(idToken(member)));
  ASSERT_TRUE(found.tokens);
  EXPECT_EQ(found.tokens->registryKey, QStringLiteral("reg-") + deviceOf(nas));
  // The stored text alone doesn't prove much, so the fake NAS is asked whether it accepts the
  // access token as a bearer.
  fk::HttpRequest probe;
  probe.headers.push_back({"Authorization", "Bearer " + found.tokens->accessToken.toStdString()});
  EXPECT_TRUE(nas.authenticate(probe));
}

// Covers three kinds of failure: an error reply becomes ApiException with its code and request id,
// a reply of the wrong shape becomes JsonFormatError, and a dropped connection stays HttpFailure.
// The store must hold no access token after any of the table's cases.
TEST_F(AuthRepositoryTest, FailuresKeepTheirKindAndStoreNothing) {
  run(tokens->setActive(deviceOf(nas)));
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* code;  // none: a type error
  };
  const std::vector<Case> cases = {
      {"error reply", 403, R"({"error_code":"AUTH_DENIED","message":"No","request_id":"rq-1"})", "AUTH_DENIED"},
      {"not an object", 200, "[1,2]", nullptr},
      {"access token not text", 200, R"({"access_token":7,"refresh_token":"r"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer("/api/v1/auth/recognize", c.status, c.body);
    AuthRepository repo = repository(nas);
    try {
      run(repo.recognize(idToken(member)));
      // Reached only when the call returned normally; without it a missing exception would let the
      // case pass.
      ADD_FAILURE() << "no failure";
    } catch (const ApiException& e) {
      // A null code marks the cases that expect a format error, so an ApiException there is wrong.
      ASSERT_TRUE(c.code);
      EXPECT_EQ(e.code(), QString::fromLatin1(c.code));
      EXPECT_EQ(e.requestId(), QStringLiteral("rq-1"));
    } catch (const JsonFormatError&) {
      // The other half of the check: a case that names an error code must not end as a format
      // error.
      EXPECT_FALSE(c.code);
    }
    EXPECT_FALSE(accessOf(deviceOf(nas)));
  }
  // No answer at all: the transport's failure as it is.
  nas.server().setFault("POST", "/api/v1/device/claim", fk::Fault{.drop = true});
  AuthRepository repo = repository(nas);
  EXPECT_THROW(run(repo.claim(QStringLiteral("code"), idToken(member))), HttpFailure);
}

// Walks through the calls in one session and compares the keys of each body at the end. On the way
// it checks that each new pair replaces the stored one and that a gate leaves it alone.
TEST_F(AuthRepositoryTest, BodiesAreWrittenInTheirKeyOrder) {
  // The codes set up here are the ones the calls below present: a claim code, an invite for the
  // join and an access code tied to the stranger's uid.
  nas.withState([](fk::NasState& s) { s.device.claimCode = "CLAIM-1"; });
  {
    fk::NasAuthState& st = fk::nasAuthState(nas);
    st.invites["INV-1"] = "member";
    st.accessCodes[stranger] = "424242";
  }
  // Makes the NAS ask this member for a TOTP step, which both the recognise and the later join run
  // into.
  fk::dataPlaneState(nas).totpRequired[member] = true;
  run(tokens->setActive(deviceOf(nas)));
  AuthRepository repo = repository(nas);
  const QString owner = QString::fromStdString(cloud.addUser("owner@example.com").uid);

  const RecognizeResult gate = run(repo.recognize(idToken(member)));
  ASSERT_EQ(gate.status, RecognizeResultStatus::totpRequired);
  // Uses the token the gate just gave, so the two calls are tested as the pair of steps they form.
  const TokenPair verified = run(repo.verifyTotp(QStringLiteral("123456"), *gate.totpToken));
  EXPECT_EQ(*accessOf(deviceOf(nas)), verified.accessToken);
  const TokenPair claimed = run(repo.claim(QStringLiteral("CLAIM-1"), idToken(owner.toStdString())));
  EXPECT_EQ(*accessOf(deviceOf(nas)), claimed.accessToken);
  const QString requestId = run(repo.requestAccess(idToken(stranger)));
  EXPECT_TRUE(requestId.startsWith(QStringLiteral("req-")));
  const AuthGateResult confirmed = run(repo.confirmAccess(idToken(stranger), QStringLiteral("424242")));
  EXPECT_EQ(confirmed.outcome(), AuthGateOutcome::authenticated);
  EXPECT_EQ(*accessOf(deviceOf(nas)), confirmed.tokens()->accessToken);
  const AuthGateResult joined = run(repo.join(idToken(member), QStringLiteral("INV-1")));
  // The invite is accepted, yet the member still owes a TOTP step, so the outcome carries no
  // session.
  EXPECT_EQ(joined.outcome(), AuthGateOutcome::totpRequired);
  EXPECT_EQ(*accessOf(deviceOf(nas)), confirmed.tokens()->accessToken);  // a gate stores nothing

  // The lock is sent with the session's bearer, so over the authenticated client.
  clients.push_back(buildNasDio(QUrl(QString::fromStdString(nas.baseUrl())), active, {}, timers));
  // Shares the token store with the first repository, so it acts with the session the access
  // confirmation stored.
  AuthRepository authed(clients.back(), active, identity);
  fk::nasAuthState(nas).recoveryWasOn = true;
  EXPECT_TRUE(run(authed.lockAccount(QStringLiteral("n-1"), QStringLiteral("push-1"))));
  // With the fake's flag unset, the call below has to answer false.
  fk::nasAuthState(nas).recoveryWasOn.reset();
  EXPECT_FALSE(run(authed.lockAccount(QStringLiteral("n-2"))));
  // Comes last among the calls because it clears the store, and the lock calls need the session in
  // it.
  run(authed.logout(QStringLiteral("push-2")));

  using Keys = std::vector<std::string>;
  EXPECT_EQ(keysOf(lastBody(nas, "/api/v1/auth/recognize")), (Keys{"id_token", "install_id", "install_label"}));
  EXPECT_EQ(keysOf(lastBody(nas, "/api/v1/device/claim")),
            (Keys{"id_token", "claim_code", "install_id", "install_label"}));
  EXPECT_EQ(keysOf(lastBody(nas, "/api/v1/device/join")),
            (Keys{"id_token", "invite_code", "install_id", "install_label"}));
  EXPECT_EQ(keysOf(lastBody(nas, "/api/v1/device/request-access")), (Keys{"id_token"}));
  EXPECT_EQ(keysOf(lastBody(nas, "/api/v1/device/confirm-access")),
            (Keys{"id_token", "otp", "install_id", "install_label"}));
  EXPECT_EQ(keysOf(lastBody(nas, "/api/v1/auth/totp/verify")), (Keys{"totp_token", "code"}));
  // The first lock request was sent with a push token and the last one without, so front() and
  // lastBody() look at two different bodies.
  EXPECT_EQ(keysOf(nas.server().requests("POST", "/api/v1/auth/lock").front().body),
            (Keys{"notification_id", "push_token"}));
  EXPECT_EQ(keysOf(lastBody(nas, "/api/v1/auth/lock")), (Keys{"notification_id"}));
  EXPECT_EQ(keysOf(lastBody(nas, "/api/v1/auth/logout")), (Keys{"refresh_token", "push_token"}));
  EXPECT_FALSE(accessOf(deviceOf(nas)));  // the logout cleared the store
}

TEST_F(AuthRepositoryTest, LogoutClearsInEveryCaseAndSendsOnlyWhatItHas) {
  run(tokens->setActive(deviceOf(nas)));
  AuthRepository repo = repository(nas);
  // Without a refresh token nothing is sent.
  run(repo.logout(QStringLiteral("push-1")));
  // The push token alone is no reason to send: without a stored refresh token the call goes
  // straight to clearing.
  EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/auth/logout"), 0);

  // An empty push token: the refresh token alone.
  run(tokens->save(deviceOf(nas), QStringLiteral("a1"), QStringLiteral("r1")));
  // A null QString still makes the optional hold a value, so this reaches the check for empty text
  // and not the one for an absent token.
  run(repo.logout(QString()));
  EXPECT_EQ(lastBody(nas, "/api/v1/auth/logout"), R"({"refresh_token":"r1"})");
  EXPECT_FALSE(run(tokens->refresh(deviceOf(nas))));

  // A failed logout still clears, and its failure reaches the caller unchanged.
  run(tokens->save(deviceOf(nas), QStringLiteral("a2"), QStringLiteral("r2")));
  answer("/api/v1/auth/logout", 500, R"({"error_code":"INTERNAL","message":"x"})");
  // Logout fetches through the client directly, so the 500 arrives as the client's own failure.
  EXPECT_THROW(run(repo.logout()), HttpFailure);
  EXPECT_FALSE(run(tokens->refresh(deviceOf(nas))));
}

TEST_F(AuthRepositoryTest, ADetachedSessionGoesWithoutCredentialsAndKeepsTheStoredPair) {
  run(tokens->setActive(deviceOf(nas)));
  clients.push_back(buildNasDio(QUrl(QString::fromStdString(nas.baseUrl())), active, {}, timers));
  AuthRepository repo(clients.back(), active, identity);
  // Nothing is stored yet, so the call fails before it sends; the count of one request further
  // down confirms that.
  EXPECT_THROW(run(repo.issueDetachedSession()), SessionStateError);

  const std::string userId = fk::dataPlaneState(nas).members.at(member);
  // The session is made directly at the fake NAS, so no sign-in call of the repository is
  // involved.
  const fk::TokenPair pair = nas.signIn(userId);
  const QString access = QString::fromStdString(pair.accessToken);
  const QString refresh = QString::fromStdString(pair.refreshToken);
  run(tokens->save(deviceOf(nas), access, refresh));
  const TokenPair detached = run(repo.issueDetachedSession());
  EXPECT_NE(detached.accessToken, access);
  const auto sent = nas.server().requests("POST", "/api/v1/auth/refresh");
  ASSERT_EQ(sent.size(), 1u);
  // The client used here is the authenticated one with a session in its store, so the missing
  // header shows that noAuth took effect.
  EXPECT_FALSE(sent[0].hasHeader("Authorization"));
  EXPECT_FALSE(sent[0].hasHeader("X-Request-ID"));
  // Both halves of the stored pair must be the old ones: the detached pair belongs to the caller.
  EXPECT_EQ(run(tokens->access(deviceOf(nas))), access);
  EXPECT_EQ(run(tokens->refresh(deviceOf(nas))), refresh);
}

// A recognise held at the NAS while the session changes under it.
class LateRecognize : public AuthRepositoryTest {
protected:
  // Starts the call without waiting for its end. The repository must outlive it, as the running
  // coroutine uses it until release() has seen it finish.
  std::shared_ptr<test::detail::Outcome<RecognizeResult>> start(AuthRepository& repo) {
    nas.server().setFault("POST", "/api/v1/auth/recognize", fk::Fault{.hold = true});
    auto out = std::make_shared<test::detail::Outcome<RecognizeResult>>();
    runDetached(test::detail::capture(repo.recognize(idToken(member)), out));
    // Once the NAS holds the request, the call has already taken its epoch, so what a test changes
    // next falls between epoch and reply.
    EXPECT_TRUE(test::waitUntil([&] { return nas.server().heldCount("POST", "/api/v1/auth/recognize") == 1; }));
    return out;
  }
  // Lets the held answer go and waits until the outcome is filled; before that neither its value
  // nor its error may be read.
  void release(test::detail::Outcome<RecognizeResult>& out) {
    nas.server().clearFaults();
    nas.server().release("POST", "/api/v1/auth/recognize");
    EXPECT_TRUE(test::waitUntil([&] { return out.done; }));
  }
};

TEST_F(LateRecognize, AfterASignOutNothingIsStoredAndTheCallFails) {
  AuthRepository repo = repository(nas);
  auto out = start(repo);
  // Plays the sign-out: it ends the epoch the held call took, so the pair arriving later must be
  // refused.
  run(tokens->clearAll());
  release(*out);
  ASSERT_TRUE(out->error);
  EXPECT_THROW(std::rethrow_exception(out->error), SessionStateError);
  // Looks through the raw storage instead of asking for one NAS's token, so a pair written under
  // any device's key or under the unassigned key is found.
  for (const QString& key : storage->values().keys()) {
    EXPECT_FALSE(key.startsWith(QLatin1String(NasTokenStore::kAccessPrefix))) << key.toStdString();
    EXPECT_NE(key, QLatin1String(NasTokenStore::kUnassignedAccessKey));
  }
}

TEST_F(LateRecognize, AfterANasSwitchThePairLandsUnderTheFirstNasOnly) {
  run(tokens->setActive(deviceOf(nas)));
  AuthRepository repo = repository(nas);
  auto out = start(repo);
  // A switch, unlike a sign-out, leaves the epoch valid: the call succeeds, and its pair belongs
  // to the NAS that was active when it began.
  run(tokens->setActive(deviceOf(other)));
  release(*out);
  ASSERT_FALSE(out->error);
  EXPECT_EQ(out->value->status, RecognizeResultStatus::found);
  EXPECT_EQ(accessOf(deviceOf(nas)), out->value->tokens->accessToken);
  // The second NAS is the active one by now, so a plain save at this point could have put the
  // first NAS's token under it.
  EXPECT_FALSE(accessOf(deviceOf(other)));
  EXPECT_FALSE(run(tokens->unassignedAccess()));
}

}  // namespace
}  // namespace lk
