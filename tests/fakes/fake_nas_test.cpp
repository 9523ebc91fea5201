/*
 * Checks the fakes from the client's side: requests go over real HTTP through Qt, while set-up
 * goes straight to the fake's methods or its state. The FakeNasTest cases get a new NAS each, so
 * tokens, claims and refusals do not carry over from one to the next. The later cases build their
 * own objects, to try several devices at once, the version rules of account cards and the ID token
 * check of FakeCloud.
 */
#include "fakes/fake_nas.h"

#include <QNetworkAccessManager>

#include <gmock/gmock.h>

#include "fakes/fake_cloud.h"
#include "fakes/qt_fetch.h"

namespace lk::fakes {
namespace {

using lk::fakes::test::fetch;
using lk::fakes::test::requestFor;

class FakeNasTest : public ::testing::Test {
protected:
  // Port 0 lets the system choose a free port, so a test cannot clash with a NAS already running.
  // The id and name are fixed because answers are compared with them.
  FakeNas nas{FakeNas::Options{.host = "127.0.0.1", .port = 0, .deviceId = "dev-1", .name = "Studio NAS"}};
  QNetworkAccessManager nam;

  // An empty token sends no Authorization header at all, which is what leads to
  // AUTH_MISSING_TOKEN.
  test::Fetched get(const std::string& path, const std::string& token = {}) {
    QNetworkRequest req = requestFor(nas.baseUrl() + path);
    if (!token.empty()) req.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    return fetch(nam, req);
  }
  test::Fetched post(const std::string& path, const nlohmann::json& body) {
    return fetch(nam, nas.baseUrl() + path, "POST", QByteArray::fromStdString(body.dump()));
  }
};

TEST_F(FakeNasTest, HealthAnswersOkThenDegradedWithRecovery) {
  // The plus sign stands for a space in a query, so the NAS receives "dev 1". It still answers as
  // "dev-1", because the health route does not match the id it is asked for.
  auto ok = get("/api/v1/health?device_id=dev+1");
  ASSERT_EQ(ok.status, 200);
  // Comparing the whole object also proves that no "recovery" key is present while the NAS is
  // well.
  EXPECT_EQ(ok.json(),
            (nlohmann::json{{"status", "ok"}, {"version", "1.0.0"}, {"platform", "desktop"}, {"device_id", "dev-1"}}));
  // The probe's query arrives decoded.
  EXPECT_EQ(nas.server().requests("GET", "/api/v1/health").back().queryValue("device_id"), "dev 1");

  // The fields are filled in order of declaration: database version 14, binary version 12, lowest
  // usable binary version 13.
  nas.setRecovery(NasRecoveryRecord{"schema_too_new", "Database is newer", 14, 12, 13});
  auto degraded = get("/api/v1/health");
  ASSERT_EQ(degraded.status, 200);
  auto j = degraded.json();
  EXPECT_EQ(j["status"], "degraded");
  EXPECT_EQ(j["device_id"], "dev-1");
  EXPECT_EQ(j["recovery"], (nlohmann::json{{"kind", "schema_too_new"},
                                           {"message", "Database is newer"},
                                           {"db_version", 14},
                                           {"binary_version", 12},
                                           {"min_binary_version", 13}}));

  // With just a kind given, the message is still sent as empty text, while the three version keys
  // are absent.
  nas.setRecovery(NasRecoveryRecord{"db_busy"});
  EXPECT_EQ(get("/api/v1/health").json()["recovery"], (nlohmann::json{{"kind", "db_busy"}, {"message", ""}}));
  nas.setRecovery(std::nullopt);
  EXPECT_FALSE(get("/api/v1/health").json().contains("recovery"));
}

TEST_F(FakeNasTest, DeviceAndClaimInformationFollowTheClaim) {
  auto info = get("/api/v1/device/info").json();
  EXPECT_EQ(info["device_id"], "dev-1");
  EXPECT_EQ(info["name"], "Studio NAS");
  EXPECT_EQ(info["platform_type"], "desktop");
  EXPECT_EQ(info["status"], "unclaimed");
  auto claim = get("/api/v1/device/claim-info").json();
  EXPECT_EQ(claim["status"], "unclaimed");
  EXPECT_EQ(claim["lan_ip"], "127.0.0.1");
  EXPECT_EQ(claim["port"], nas.port());
  EXPECT_TRUE(claim["claim_code"].is_string());
  EXPECT_FALSE(claim.contains("claimed_by"));

  auto owner = nas.addUser("owner@example.test", "Owner", "owner");
  // claim takes the id that addUser made, so claimed_by can be compared with it below.
  nas.claim(owner.id);
  EXPECT_EQ(get("/api/v1/device/info").json()["status"], "active");
  claim = get("/api/v1/device/claim-info").json();
  EXPECT_EQ(claim["status"], "claimed");
  EXPECT_EQ(claim["claimed_by"], owner.id);
  EXPECT_THAT(claim["claimed_at"].get<std::string>(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T.*Z"));
  EXPECT_FALSE(claim.contains("claim_code"));

  // The NAS is still claimed here; the override replaces the status word without undoing the
  // claim.
  nas.withState([](NasState& s) { s.claimInfoStatus = "unavailable"; });
  EXPECT_EQ(get("/api/v1/device/claim-info").json()["status"], "unavailable");
}

TEST_F(FakeNasTest, RecoveryRetryAnswersTheConfiguredStatus) {
  // The first three statuses have a case of their own in the handler, and 500 goes through its
  // default branch.
  for (int status : {202, 403, 429, 500}) {
    SCOPED_TRACE(status);
    nas.withState([&](NasState& s) { s.recoveryRetryStatus = status; });
    EXPECT_EQ(fetch(nam, nas.baseUrl() + "/api/v1/recovery/retry", "POST").status, status);
  }
  EXPECT_EQ(nas.server().requestCount("POST", "/api/v1/recovery/retry"), 4);
}

TEST_F(FakeNasTest, TokensAuthenticateExpireAndRotate) {
  // FakeNas has no such endpoint of its own. The route is added to the running server to give the
  // bearer check something to protect.
  nas.routeAuthed("GET", "/api/v1/me", [](const HttpRequest&, const std::string& user) {
    return HttpResponse::json(200, {{"user_id", user}});
  });
  auto user = nas.addUser("a@example.test");
  TokenPair pair = nas.signIn(user.id);

  // JWT-shaped, with the expiry the NAS keeps.
  auto payload = jwtPayload(pair.accessToken);
  ASSERT_TRUE(payload.is_object());
  EXPECT_EQ(payload["exp"], pair.accessExpiresAt);
  EXPECT_EQ(payload["sub"], user.id);
  // 900 seconds is the default access lifetime; the margin of 5 allows for time passing between
  // sign-in and this line.
  EXPECT_NEAR(static_cast<double>(pair.accessExpiresAt - nas.now()), 900, 5);

  EXPECT_EQ(get("/api/v1/me", pair.accessToken).json()["user_id"], user.id);
  EXPECT_EQ(get("/api/v1/me").json()["error_code"], "AUTH_MISSING_TOKEN");
  EXPECT_EQ(get("/api/v1/me", "garbage").json()["error_code"], "AUTH_INVALID_TOKEN");
  // A valid token of the wrong kind gets the same answer as garbage, so a refresh token cannot
  // open an authenticated route.
  EXPECT_EQ(get("/api/v1/me", pair.refreshToken).json()["error_code"], "AUTH_INVALID_TOKEN");

  // One second past the 900 second lifetime expires the access token, while the refresh token,
  // good for 30 days, can still renew. Moving the fake's clock avoids a real wait.
  nas.advanceClock(901);
  auto expired = get("/api/v1/me", pair.accessToken);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.json()["error_code"], "AUTH_TOKEN_EXPIRED");

  auto renewed = post("/api/v1/auth/refresh", {{"refresh_token", pair.refreshToken}});
  ASSERT_EQ(renewed.status, 200);
  auto fresh = renewed.json();
  ASSERT_TRUE(fresh["access_token"].is_string());
  ASSERT_TRUE(fresh["refresh_token"].is_string());
  EXPECT_NE(fresh["refresh_token"], pair.refreshToken);
  // The new pair was issued at the advanced clock, so its access token is valid although the first
  // one has expired.
  EXPECT_EQ(get("/api/v1/me", fresh["access_token"]).status, 200);

  // Rotation spends the old refresh token.
  auto reused = post("/api/v1/auth/refresh", {{"refresh_token", pair.refreshToken}});
  EXPECT_EQ(reused.status, 401);
  // A spent token is reported as invalid, not as expired, although it was well within its 30 days.
  EXPECT_EQ(reused.json()["error_code"], "AUTH_INVALID_REFRESH_TOKEN");

  // Expiring comes before revoking, since the check that follows needs a token the NAS still knows
  // in order to see AUTH_TOKEN_EXPIRED.
  nas.expireAccessTokens(user.id);
  EXPECT_EQ(get("/api/v1/me", fresh["access_token"]).json()["error_code"], "AUTH_TOKEN_EXPIRED");
  nas.revokeTokens(user.id);
  // Revoking reaches refresh tokens too; expiring the access tokens above did not touch them.
  EXPECT_EQ(post("/api/v1/auth/refresh", {{"refresh_token", fresh["refresh_token"]}}).status, 401);
}

TEST_F(FakeNasTest, RefreshRefusalsAndMalformedBodies) {
  auto user = nas.addUser("a@example.test");
  TokenPair pair = nas.signIn(user.id);
  struct Case {
    std::optional<int> refusal;
    std::string body;
    int want;
  };
  // The first two rows send a good token and are refused by the configured status alone. The other
  // three have no refusal set and fail on the body: not JSON, a number in place of text, and a
  // missing key.
  const Case cases[] = {
      {403, nlohmann::json{{"refresh_token", pair.refreshToken}}.dump(), 403},
      {503, nlohmann::json{{"refresh_token", pair.refreshToken}}.dump(), 503},
      {std::nullopt, "not json", 400},
      {std::nullopt, R"({"refresh_token": 5})", 400},
      {std::nullopt, "{}", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Assigned in every round, so the 503 of the second row is cleared by the nullopt of the
    // third.
    nas.withState([&](NasState& s) { s.refreshRefusalStatus = c.refusal; });
    auto got = fetch(nam, nas.baseUrl() + "/api/v1/auth/refresh", "POST", QByteArray::fromStdString(c.body));
    EXPECT_EQ(got.status, c.want);
    EXPECT_TRUE(got.json()["error_code"].is_string());
  }
  // A refused renewal spent nothing.
  nas.withState([](NasState& s) { s.refreshRefusalStatus.reset(); });
  // The same token was refused with 403 and 503 above and still renews, so a refusal must come
  // before the rotation.
  EXPECT_EQ(post("/api/v1/auth/refresh", {{"refresh_token", pair.refreshToken}}).status, 200);
}

TEST_F(FakeNasTest, ExtensionsKeepPerAreaState) {
  struct Counter {
    // Atomic because the handler increments it without taking the state lock.
    std::atomic<int> hits{0};
  };
  nas.server().route("GET", "/api/v1/count", [this](const HttpRequest&) {
    return HttpResponse::json(200, {{"hits", ++nas.extension<Counter>().hits}});
  });
  get("/api/v1/count");
  // The earlier request made the count 1, so 2 here shows that both reached the same Counter.
  EXPECT_EQ(get("/api/v1/count").json()["hits"], 2);
  EXPECT_EQ(&nas.extension<Counter>(), &nas.extension<Counter>());
}

TEST(FakeNasPorts, DevicesShareNasPortsOnDistinctLoopbackHosts) {
  // a and b share port 7070 on different loopback addresses, while a and c share an address on
  // different ports. These ports are fixed, so the test needs them free on those addresses.
  FakeNas a(FakeNas::Options{.host = "127.0.211.1", .port = 7070, .deviceId = "a"});
  FakeNas b(FakeNas::Options{.host = "127.0.211.2", .port = 7070, .deviceId = "b"});
  FakeNas c(FakeNas::Options{.host = "127.0.211.1", .port = 7073, .deviceId = "c", .platform = "pi"});
  QNetworkAccessManager nam;
  EXPECT_EQ(fetch(nam, "http://127.0.211.1:7070/api/v1/device/info").json()["device_id"], "a");
  EXPECT_EQ(fetch(nam, "http://127.0.211.2:7070/api/v1/device/info").json()["device_id"], "b");
  auto pi = fetch(nam, "http://127.0.211.1:7073/api/v1/health").json();
  EXPECT_EQ(pi["device_id"], "c");
  EXPECT_EQ(pi["platform"], "pi");
  // The LAN address is taken from the server's host, so it differs per device even where the port
  // is the same.
  EXPECT_EQ(b.withState([](const NasState& s) { return s.device.lanIp; }), "127.0.211.2");
}

// Runs on a bare CloudState without a server. The third argument is the version the caller expects
// and the fourth asks for a card that does not exist yet. A wrong expectation gives 412 and
// creating twice gives 409; neither raises the version, so the successful writes give 1, 2 and 3.
TEST(FakeCloudTest, CardPreconditionsFollowVersions) {
  CloudState state;
  EXPECT_EQ(state.writeCard("u", {{"n", 1}}, 3, false).status, 412);  // no card yet
  auto created = state.writeCard("u", {{"n", 1}}, std::nullopt, true);
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.version, 1);
  EXPECT_EQ(state.writeCard("u", {{"n", 2}}, std::nullopt, true).status, 409);
  EXPECT_EQ(state.writeCard("u", {{"n", 2}}, 0, false).status, 412);
  auto updated = state.writeCard("u", {{"n", 2}}, 1, false);
  EXPECT_EQ(updated.status, 200);
  EXPECT_EQ(updated.version, 2);
  EXPECT_EQ(state.writeCard("u", {{"n", 3}}, std::nullopt, false).version, 3);  // unconditional
  EXPECT_EQ(state.cards.at("u").doc["n"], 3);
}

TEST(FakeCloudTest, IdTokensGateAuthedRoutes) {
  FakeCloud cloud;
  cloud.routeAuthed("GET", "/v1/account-card", [&](const HttpRequest&, const std::string& uid) {
    // The answer is built inside the callback, because the iterator into cards may be used just
    // while the state is locked.
    return cloud.withState([&](CloudState& s) {
      auto it = s.cards.find(uid);
      if (it == s.cards.end()) return FakeCloud::error(404, "NOT_FOUND");
      return HttpResponse::json(200, {{"doc", it->second.doc}, {"version", it->second.version}});
    });
  });
  auto user = cloud.addUser("u@example.test", "U");
  std::string token = cloud.issueIdToken(user.uid);
  // The card must exist before the first call, or the handler would answer 404 in place of version
  // 1.
  cloud.withState([&](CloudState& s) {
    s.writeCard(user.uid, {{"devices", nlohmann::json::array()}}, std::nullopt, true);
  });

  QNetworkAccessManager nam;
  auto call = [&](const std::string& bearer) {
    QNetworkRequest req = requestFor(cloud.baseUrl() + "/v1/account-card");
    if (!bearer.empty()) req.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + bearer));
    return fetch(nam, req);
  };
  auto ok = call(token);
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json()["version"], 1);
  EXPECT_EQ(call("").json()["code"], "UNAUTHENTICATED");
  // The token itself is unchanged and unexpired, so the refusal comes from the account's flag. The
  // flag is taken back before the token is expired, which leaves expiry as the one cause of
  // TOKEN_EXPIRED.
  cloud.withState([&](CloudState& s) { s.users[user.uid].deleted = true; });
  EXPECT_EQ(call(token).json()["code"], "ACCOUNT_DELETED");
  cloud.withState([&](CloudState& s) { s.users[user.uid].deleted = false; });
  cloud.expireIdTokens(user.uid);
  auto expired = call(token);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.json()["code"], "TOKEN_EXPIRED");
}

}  // namespace
}  // namespace lk::fakes
