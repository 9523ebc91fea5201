/*
 * Runs the NAS clients against a fake server and checks what goes over the wire, when an expired
 * token is renewed, and what is stored, logged or reported afterwards. The fixture registers
 * routes, signs a user in and saves the token pair before a test starts; the main client then
 * reads tokens through a counting wrapper. Its callbacks write to fixture fields, so a test acts
 * on the server and reads those fields. Tests of concurrent renewal hold the refresh answer at the
 * server, act while it is pending, and then release it.
 */
#include "core/api/nas_dio.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

#include "core/api/api_exception.h"
#include "core/api/auth_interceptor.h"
#include "core/api/token_store.h"
#include "core/bugreport/log_entry.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Counts reads of the access token, over the real active-NAS store.
class CountingStore final : public RevocableTokenStore {
public:
  explicit CountingStore(std::shared_ptr<RevocableTokenStore> inner) : inner_(std::move(inner)) {}
  QCoro::Task<std::optional<QString>> access() override {
    // This method is not a coroutine itself, so the count rises at the call, before the returned
    // task is awaited.
    ++accessReads;
    return inner_->access();
  }
  QCoro::Task<std::optional<QString>> refresh() override { return inner_->refresh(); }
  QCoro::Task<void> save(QString a, QString r) override { return inner_->save(std::move(a), std::move(r)); }
  QCoro::Task<void> clear() override { return inner_->clear(); }
  QCoro::Task<TokenWriteEpoch> writeEpoch() override { return inner_->writeEpoch(); }
  // The epoch passes through unchanged, so the inner store alone decides whether the write is
  // still current.
  QCoro::Task<bool> saveIfCurrent(QString a, QString r, TokenWriteEpoch e) override {
    return inner_->saveIfCurrent(std::move(a), std::move(r), e);
  }
  int accessReads = 0;

private:
  std::shared_ptr<RevocableTokenStore> inner_;
};

class NasDioTest : public ::testing::Test {
protected:
  void SetUp() override {
    setAuthLogForTesting([this](const LogEntry& e) { logs.push_back(e.component() + u'|' + e.message()); });
    // Echoes the received headers in the body, so a test can read from the answer what the client
    // sent.
    nas.routeAuthed("GET", "/api/v1/files", [](const fk::HttpRequest& r, const std::string& user) {
      return fk::HttpResponse::json(
          200,
          {{"user", user}, {"authorization", r.header("Authorization")}, {"request_id", r.header("X-Request-ID")}});
    });
    nas.server().route("GET", "/api/v1/empty", [](const fk::HttpRequest&) { return fk::HttpResponse::empty(204); });
    nas.server().route("GET", "/api/v1/same", [](const fk::HttpRequest&) { return fk::HttpResponse::empty(304); });
    user = nas.addUser("owner@example.com").id;
    const fk::TokenPair pair = nas.signIn(user);
    // The pair is saved under the same device id that is made active here; otherwise reads through
    // the active-NAS store would not find it.
    test::runTask(tokens->setActive(QString::fromStdString(nas.deviceId())));
    test::runTask(tokens->save(QString::fromStdString(nas.deviceId()), QString::fromStdString(pair.accessToken),
                               QString::fromStdString(pair.refreshToken)));
  }
  // The hook set in SetUp captures this fixture but does not end with it, so it has to be replaced
  // before the fixture is destroyed.
  void TearDown() override { setAuthLogForTesting({}); }

  // Offline leaves the active URL empty but keeps the fake NAS as the local one, so a request that
  // slipped past the guard would reach the server and be counted.
  std::shared_ptr<HttpClient> mainClient(bool offline = false) {
    MainNasDioConfig config;
    config.activeUrl = offline ? QUrl() : QUrl(QString::fromStdString(nas.baseUrl()));
    config.localNasUrl = QUrl(QString::fromStdString(nas.baseUrl()));
    // Reads the field at call time, so a test can change offlineNow after the client is built.
    config.isOffline = [this] { return offlineNow; };
    config.tokenStore = store;
    config.onAuthFailure = [this] { ++signOuts; };
    config.nasAnswered = [this](const QUrl& url) { answered.push_back(url); };
    offlineNow = offline;
    return buildMainNasDio(config, timers);
  }

  // Goes through the counting store too, so calling this raises accessReads.
  std::optional<QString> storedAccess() { return test::runTask(store->access()); }

  fk::FakeNas nas;
  test::VirtualTimerSource timers;
  // These three members build on one another through their initializers, so their order of
  // declaration must stay as it is.
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  std::shared_ptr<NasTokenStore> tokens = std::make_shared<NasTokenStore>(storage);
  std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>(std::make_shared<ActiveNasTokenStore>(tokens));
  std::string user;
  bool offlineNow = false;
  int signOuts = 0;
  std::vector<QUrl> answered;
  std::vector<QString> logs;
};

// Runs a request that is expected to fail and converts its HttpFailure as nasFetch does. An
// unexpected success is recorded as a test failure, and an empty exception is returned so that the
// caller's checks can still run.
ApiException apiFailure(QCoro::Task<HttpResponse> task) {
  try {
    test::runTask(std::move(task));
  } catch (const HttpFailure& f) {
    return ApiException::fromDioError(f);
  }
  ADD_FAILURE() << "no failure";
  return ApiException({}, {});
}

TEST_F(NasDioTest, OfflineGuardRefusesBeforeAnythingIsRead) {
  auto client = mainClient(true);
  fk::FakeHttpServer shareHost;
  shareHost.route("GET", "/s/abc", [](const fk::HttpRequest&) { return fk::HttpResponse::json(200, {{"a", 1}}); });

  const ApiException refused = apiFailure(client->fetch(HttpRequest::get("/api/v1/files")));
  EXPECT_EQ(refused.code(), "RUNTIME_NETWORK");
  EXPECT_EQ(refused.message(), "NAS is offline. Reconnect to continue.");
  // No token read shows that the guard acted before authentication did.
  EXPECT_EQ(store->accessReads, 0);

  // An absolute URL on another origin, marked as needing no authentication, passes even while the
  // NAS is offline.
  HttpRequest share = HttpRequest::get(QString::fromStdString(shareHost.baseUrl() + "/s/abc"));
  share.extra.insert(kNoAuthOption, true);
  EXPECT_EQ(test::runTask(client->fetch(share)).status, 200);

  // The mark alone is not enough: a request to the client's own origin is refused with or without
  // it.
  HttpRequest sameOrigin = HttpRequest::get("/api/v1/empty");
  sameOrigin.extra.insert(kNoAuthOption, true);
  EXPECT_EQ(apiFailure(client->fetch(sameOrigin)).message(), "NAS is offline. Reconnect to continue.");
  // Covers both refused requests; the share request went to the other server and is not counted
  // here.
  EXPECT_EQ(nas.server().requestCount("*", "*"), 0);

  // The predicate is read per request: the same client passes once back online, and
  // goes to the NAS on this computer.
  offlineNow = false;
  EXPECT_EQ(test::runTask(client->fetch(HttpRequest::get("/api/v1/files"))).status, 200);
}

TEST_F(NasDioTest, BearerAndRequestIds) {
  auto client = mainClient();
  // Checks only the shape, lowercase hex digits grouped 8-4-4-4-12, and not the version or variant
  // digits.
  const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  const HttpResponse fresh = test::runTask(client->fetch(HttpRequest::get("/api/v1/files")));
  EXPECT_EQ(fresh.json["authorization"].toString(), QStringLiteral("Bearer ") + *storedAccess());
  EXPECT_TRUE(form.match(fresh.json["request_id"].toString()).hasMatch());

  // The two headers are treated differently: a request id set by the caller is kept, while its
  // Authorization value is replaced by the stored token.
  HttpRequest kept = HttpRequest::get("/api/v1/files");
  kept.headers.set("X-Request-ID", "caller-id");
  kept.headers.set("Authorization", "Bearer stale");
  const HttpResponse answer = test::runTask(client->fetch(kept));
  EXPECT_EQ(answer.json["request_id"].toString(), "caller-id");
  EXPECT_EQ(answer.json["authorization"].toString(), QStringLiteral("Bearer ") + *storedAccess());

  // The option leaves out the request id as well as the token, which matches the client built
  // without an auth interceptor below.
  HttpRequest bare = HttpRequest::get("/api/v1/empty");
  bare.extra.insert(kNoAuthOption, true);
  test::runTask(client->fetch(bare));
  const auto seen = nas.server().requests("GET", "/api/v1/empty");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].hasHeader("Authorization"));
  EXPECT_FALSE(seen[0].hasHeader("X-Request-ID"));

  const auto bareClient = buildBareNasDio(QUrl(QString::fromStdString(nas.baseUrl())), timers);
  test::runTask(bareClient->fetch(HttpRequest::get("/api/v1/empty")));
  // Index 1 is the second request recorded on this route, the one from the bare client.
  EXPECT_FALSE(nas.server().requests("GET", "/api/v1/empty")[1].hasHeader("X-Request-ID"));
}

TEST_F(NasDioTest, TheTokenGoesOnlyToTheClientsOwnOrigin) {
  // Same host, another port: another origin.
  fk::FakeHttpServer elsewhere;
  elsewhere.route("GET", "/collect", [](const fk::HttpRequest&) { return fk::HttpResponse::json(200, {{"a", 1}}); });
  elsewhere.route("GET", "/expired", [](const fk::HttpRequest&) {
    return fk::HttpResponse::apiError(401, "AUTH_TOKEN_EXPIRED", "Access token expired");
  });
  const QString collect = QString::fromStdString(elsewhere.baseUrl() + "/collect");
  const QString expired = QString::fromStdString(elsewhere.baseUrl() + "/expired");
  // The origin decides, not the form of the URL: an absolute address on the client's own NAS still
  // gets the token.
  const QString ownAbsolute = QString::fromStdString(nas.baseUrl() + "/api/v1/files");
  const auto perNas = buildNasDio(QUrl(QString::fromStdString(nas.baseUrl())), store, {}, timers);
  // Both chains are covered, since the per-NAS client has neither the offline guard nor the
  // response hook.
  for (const auto& client : {mainClient(), perNas}) {
    EXPECT_EQ(test::runTask(client->fetch(HttpRequest::get(collect))).status, 200);
    // A foreign "expired" says nothing about our token: no renewal.
    EXPECT_EQ(apiFailure(client->fetch(HttpRequest::get(expired))).code(), "AUTH_TOKEN_EXPIRED");
    const HttpResponse own = test::runTask(client->fetch(HttpRequest::get(ownAbsolute)));
    EXPECT_EQ(own.json["authorization"].toString(), QStringLiteral("Bearer ") + *storedAccess());
  }
  const auto seen = elsewhere.requests();
  // Two clients with two foreign requests each make 4, so the expired answer was not followed by a
  // repeat.
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& request : seen) EXPECT_FALSE(request.hasHeader("Authorization")) << request.target;
  EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/auth/refresh"), 0);
  EXPECT_EQ(signOuts, 0);
}

TEST_F(NasDioTest, ResponseHookReportsOnlySuccesses) {
  auto client = mainClient();
  test::runTask(client->fetch(HttpRequest::get("/api/v1/empty")));
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0], QUrl(QString::fromStdString(nas.baseUrl() + "/api/v1/empty")));
  // The client treats 304 as a failure, so neither this answer nor the refused request after the
  // revocation adds to the single entry from the 204.
  apiFailure(client->fetch(HttpRequest::get("/api/v1/same")));
  nas.revokeTokens();
  apiFailure(client->fetch(HttpRequest::get("/api/v1/files")));
  EXPECT_EQ(answered.size(), 1u);
}

TEST_F(NasDioTest, ThreeExpiredAnswersShareOneRenewal) {
  auto client = mainClient();
  const QString before = *storedAccess();
  nas.expireAccessTokens();
  // Holding the refresh answer keeps the renewal open while the other expired answers come in.
  nas.server().setFault("POST", "/api/v1/auth/refresh", fk::Fault{.hold = true});
  // Held by pointer, so a growing vector does not move a call that is already running.
  std::vector<std::unique_ptr<test::Started<HttpResponse>>> calls;
  for (int i = 0; i < 3; ++i)
    calls.push_back(std::make_unique<test::Started<HttpResponse>>(client->fetch(HttpRequest::get("/api/v1/files"))));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("POST", "/api/v1/auth/refresh") == 1; }));
  // This count shows only that the server received the three requests, not that the client has
  // handled their answers, hence the extra wait below.
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().requestCount("GET", "/api/v1/files") == 3; }));
  test::waitUntil([] { return false; }, 1000);  // let the other two failures join the renewal
  nas.server().release("POST", "/api/v1/auth/refresh");
  ASSERT_TRUE(test::waitUntil([&] { return calls[0]->done() && calls[1]->done() && calls[2]->done(); }));

  const QString after = *storedAccess();
  EXPECT_NE(after, before);
  EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/auth/refresh"), 1);
  std::set<QString> ids;
  for (auto& call : calls) {
    const HttpResponse r = call->result();
    EXPECT_EQ(r.json["authorization"].toString(), QStringLiteral("Bearer ") + after);
    ids.insert(r.json["request_id"].toString());
  }
  EXPECT_EQ(ids.size(), 3u);
  // Each repeat kept the id of its first attempt.
  const auto gets = nas.server().requests("GET", "/api/v1/files");
  // Three first attempts and three repeats make 6, sharing the three ids collected above.
  ASSERT_EQ(gets.size(), 6u);
  for (const auto& get : gets) EXPECT_EQ(ids.count(QString::fromStdString(get.header("X-Request-ID"))), 1u);
  EXPECT_EQ(signOuts, 0);
  EXPECT_TRUE(logs.empty());
}

TEST_F(NasDioTest, RefusedRenewalSignsOutAndFailedRenewalKeepsTheSession) {
  struct Case {
    int status;
    bool signedOut;
    const char* log;
  };
  // A 403 on renewal ends the session, with one sign-out and the tokens gone; a 503 leaves the
  // tokens in place and signs nobody out.
  const Case cases[] = {
      {403, true, "auth|NAS refused the sign-in renewal; signing out"},
      {503, false, "auth|sign-in renewal did not complete (badResponse); keeping the session"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A new pair is needed for each case, because the 403 case leaves the store empty for the next
    // one.
    const fk::TokenPair pair = nas.signIn(user);
    test::runTask(store->save(QString::fromStdString(pair.accessToken), QString::fromStdString(pair.refreshToken)));
    logs.clear();
    signOuts = 0;
    nas.expireAccessTokens();
    nas.withState([&](fk::NasState& s) { s.refreshRefusalStatus = c.status; });
    auto client = mainClient();
    const ApiException e = apiFailure(client->fetch(HttpRequest::get("/api/v1/files")));
    // The caller sees the failure of its own request, not the status that the renewal got.
    EXPECT_EQ(e.code(), "AUTH_TOKEN_EXPIRED");
    EXPECT_EQ(e.behavior(), ErrorBehavior::refreshRetry);
    EXPECT_EQ(signOuts, c.signedOut ? 1 : 0);
    EXPECT_EQ(logs, std::vector<QString>{QString::fromLatin1(c.log)});
    EXPECT_EQ(storedAccess().has_value(), !c.signedOut);
    EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/auth/refresh"), 1);
    // The server is shared by both cases, so without this the second would count two renewals
    // instead of one.
    nas.server().clearRequests();
  }
}

TEST_F(NasDioTest, AnotherWriterRenewedMeanwhile) {
  auto client = mainClient();
  nas.expireAccessTokens();
  // Once released, the renewal fails with 503, but by then the store holds a newer pair.
  nas.server().setFault("POST", "/api/v1/auth/refresh", fk::Fault{.status = 503, .hold = true});
  test::Started<HttpResponse> call(client->fetch(HttpRequest::get("/api/v1/files")));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("POST", "/api/v1/auth/refresh") == 1; }));
  // A second sign-in stands in for the other writer. The waiting request must be repeated with its
  // token although the request's own renewal failed.
  const fk::TokenPair other = nas.signIn(user);
  test::runTask(store->save(QString::fromStdString(other.accessToken), QString::fromStdString(other.refreshToken)));
  nas.server().release("POST", "/api/v1/auth/refresh");
  ASSERT_TRUE(test::waitUntil([&] { return call.done(); }));
  EXPECT_EQ(call.result().json["authorization"].toString(), QString::fromStdString("Bearer " + other.accessToken));
  // A 503 logs a line when the stored pair is unchanged, as in the test before; here the newer
  // pair leaves nothing to report.
  EXPECT_TRUE(logs.empty());
}

TEST_F(NasDioTest, ARevocationDuringTheRenewalWins) {
  auto client = mainClient();
  nas.expireAccessTokens();
  // Only held, with no error status, so the released renewal brings a new pair that must not be
  // stored.
  nas.server().setFault("POST", "/api/v1/auth/refresh", fk::Fault{.hold = true});
  test::Started<HttpResponse> call(client->fetch(HttpRequest::get("/api/v1/files")));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("POST", "/api/v1/auth/refresh") == 1; }));
  test::runTask(tokens->clearAll());  // signed out while the renewal is on the wire
  nas.server().release("POST", "/api/v1/auth/refresh");
  ASSERT_TRUE(test::waitUntil([&] { return call.done(); }));
  // The call is already running, so its result is unwrapped here; apiFailure takes a task that has
  // not been handed over yet.
  try {
    call.result();
    FAIL() << "no failure";
  } catch (const HttpFailure& f) {
    EXPECT_EQ(ApiException::fromDioError(f).code(), "AUTH_TOKEN_EXPIRED");
  }
  EXPECT_FALSE(storedAccess().has_value());
  // Checks the raw storage and not just the active entry, so a late write under any key would
  // show.
  EXPECT_TRUE(storage->values().isEmpty());
  // The sign-out came from outside, so the client must not report another one, and the GET count
  // of 1 below shows that it did not repeat the request.
  EXPECT_EQ(signOuts, 0);
  EXPECT_TRUE(logs.empty());
  EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/files"), 1);
}

TEST_F(NasDioTest, ARequestIsRenewedAtMostOnce) {
  // Every access token reads as expired, also the renewed one.
  nas.server().route("GET", "/api/v1/always-expired", [](const fk::HttpRequest& r) {
    return fk::HttpResponse::apiError(401, "AUTH_TOKEN_EXPIRED", "Access token expired", r.header("X-Request-ID"));
  });
  auto client = mainClient();
  const ApiException e = apiFailure(client->fetch(HttpRequest::get("/api/v1/always-expired")));
  EXPECT_EQ(e.code(), "AUTH_TOKEN_EXPIRED");
  EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/auth/refresh"), 1);
  // The first attempt and one repeat after the renewal; the repeat's own expired answer does not
  // start a second round.
  EXPECT_EQ(nas.server().requestCount("GET", "/api/v1/always-expired"), 2);
  // A repeat that fails after the renewal is logged with the same text as a renewal that failed.
  EXPECT_EQ(logs, std::vector<QString>{"auth|sign-in renewal did not complete (badResponse); keeping the session"});

  // AUTH_INVALID_TOKEN starts no renewal.
  nas.revokeTokens();
  // The renewal from the first half is still on record, so it is cleared for the zero below to
  // hold.
  nas.server().clearRequests();
  EXPECT_EQ(apiFailure(client->fetch(HttpRequest::get("/api/v1/files"))).code(), "AUTH_INVALID_TOKEN");
  EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/auth/refresh"), 0);
}

TEST_F(NasDioTest, TokenRefresher) {
  auto client = mainClient();
  const QString before = *storedAccess();
  EXPECT_TRUE(test::runTask(refreshThroughClient(client)));
  EXPECT_NE(*storedAccess(), before);
  // A client without an auth interceptor has nothing to renew with, so the result is false and not
  // an exception.
  EXPECT_FALSE(test::runTask(refreshThroughClient(buildBareNasDio(client->baseUrl(), timers))));
  // A refusal met during a request can sign the user out, as the 403 case shows; a direct call
  // only returns false and leaves that decision to its caller.
  nas.withState([&](fk::NasState& s) { s.refreshRefusalStatus = 401; });
  EXPECT_FALSE(test::runTask(refreshThroughClient(client)));
  EXPECT_TRUE(storedAccess().has_value());  // neither clears nor signs out
  EXPECT_EQ(signOuts, 0);
}

}  // namespace
}  // namespace lk
