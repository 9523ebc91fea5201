/*
 * Answers the NAS's health, device, claim, recovery and token renewal endpoints from one NasState.
 * Tests change that state through the setters or withState, and the next request shows the change,
 * since answers are built from the state when asked. mutex_ guards the state and the clock read by
 * nowLocked, so the methods here take it before touching either. The JSON builders lock for
 * themselves and must be called without it. Token checks, issue and rotation are left to the
 * TokenBook in the state.
 */
#include "fakes/fake_nas.h"

#include <chrono>

namespace lk::fakes {

namespace {

// Versions that are not set are left out of the object, not sent as null.
nlohmann::json recoveryJson(const NasRecoveryRecord& r) {
  nlohmann::json j = {{"kind", r.kind}, {"message", r.message}};
  if (r.dbVersion) j["db_version"] = *r.dbVersion;
  if (r.binaryVersion) j["binary_version"] = *r.binaryVersion;
  if (r.minBinaryVersion) j["min_binary_version"] = *r.minBinaryVersion;
  return j;
}

// A missing key, null or text gives nullopt. Fractions count as numbers and are cut, so 14.7 gives
// 14.
std::optional<int> optInt(const nlohmann::json& j, const char* key) {
  if (j.contains(key) && j[key].is_number()) return j[key].get<int>();
  return std::nullopt;
}

}  // namespace

// The pointer leads into the users vector, and a later addUser may move its elements. Use it under
// the lock that guards the state, and keep the id for longer use.
const NasUser* NasState::user(const std::string& id) const {
  for (const auto& u : users) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

FakeNas::FakeNas() : FakeNas(Options{}) {}

// The base class builds the server first, which is why its host can be read here for lanIp. A
// deviceId given in the options is kept as it is; an empty one gets a random id.
FakeNas::FakeNas(Options options) : FakeService(FakeHttpServer::Options{options.host, options.port, options.tls}) {
  state_.device.id = options.deviceId.empty() ? "nas-" + randomHex(8) : options.deviceId;
  state_.device.name = options.name;
  state_.device.platform = options.platform;
  state_.device.lanIp = server().host();
  state_.device.claimCode = randomHex(3);
  installCoreRoutes();
}

FakeNas::~FakeNas() = default;

std::string FakeNas::deviceId() const {
  return withState([](const NasState& s) { return s.device.id; });
}

// Emails are not compared with existing users, so adding the same one twice makes two users with
// ids of their own. The result is a copy; changing it leaves the state alone.
NasUser FakeNas::addUser(std::string email, std::string displayName, std::string role) {
  return withState([&](NasState& s) {
    NasUser u{"user-" + randomHex(6), std::move(email), std::move(displayName), std::move(role)};
    s.users.push_back(u);
    return u;
  });
}

// The owner id is stored without looking it up in users. claimedAt comes from the fake's own
// clock, so it follows advanceClock, and a second claim overwrites the first.
void FakeNas::claim(const std::string& ownerUserId) {
  std::lock_guard lock(mutex_);
  state_.device.claimed = true;
  state_.device.claimedBy = ownerUserId;
  state_.device.claimedAt = isoTimestamp(std::chrono::system_clock::time_point(std::chrono::seconds(nowLocked())));
}

// The lifetimes are read at the time of the call, so a test that wants other ones must set them in
// the state before signing in.
TokenPair FakeNas::signIn(const std::string& userId) {
  std::lock_guard lock(mutex_);
  return state_.tokens.issuePair(userId, nowLocked(), state_.accessTtlSeconds, state_.refreshTtlSeconds);
}

void FakeNas::setRecovery(std::optional<NasRecoveryRecord> recovery) {
  std::lock_guard lock(mutex_);
  state_.recovery = std::move(recovery);
}

void FakeNas::expireAccessTokens(const std::string& userId) {
  std::lock_guard lock(mutex_);
  state_.tokens.expire(userId, "access", nowLocked());
}

void FakeNas::revokeTokens(const std::string& userId) {
  std::lock_guard lock(mutex_);
  state_.tokens.revoke(userId);
}

void FakeNas::refuseRefreshToken(const std::string& refreshToken) {
  std::lock_guard lock(mutex_);
  state_.refusedRefreshTokens.insert(refreshToken);
}

std::optional<std::string> FakeNas::authenticate(const HttpRequest& request) const {
  std::string token = request.bearerToken();
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Asking for the "access" kind makes a refresh token fail here, even one that could still renew.
  auto verdict = state_.tokens.check(token, "access", nowLocked());
  if (!verdict) return std::nullopt;
  return verdict.userId;
}

// authenticate reports that a token failed but not why, so the token is checked once more for its
// status. Everything other than expired, such as an unknown token or a refresh token sent as
// bearer, ends as AUTH_INVALID_TOKEN.
HttpResponse FakeNas::authFailure(const HttpRequest& request) const {
  std::string token = request.bearerToken();
  std::string requestId = request.header("X-Request-ID");
  if (token.empty()) return HttpResponse::apiError(401, "AUTH_MISSING_TOKEN", "Sign-in required", requestId);
  TokenStatus status;
  {
    std::lock_guard lock(mutex_);
    status = state_.tokens.check(token, "access", nowLocked()).status;
  }
  if (status == TokenStatus::expired)
    return HttpResponse::apiError(401, "AUTH_TOKEN_EXPIRED", "Access token expired", requestId);
  return HttpResponse::apiError(401, "AUTH_INVALID_TOKEN", "Access token is not valid", requestId);
}

// The handler runs after authenticate has released the lock, so it may call withState or the JSON
// builders itself.
void FakeNas::routeAuthed(std::string method, std::string pattern, AuthedHandler handler) {
  server().route(std::move(method), std::move(pattern), [this, handler = std::move(handler)](const HttpRequest& req) {
    auto user = authenticate(req);
    if (!user) return authFailure(req);
    return handler(req, *user);
  });
}

// Degraded is told by the body alone: the health route sends this with status 200 either way, and
// "recovery" is present just when the status is "degraded".
nlohmann::json FakeNas::healthJson() const {
  std::lock_guard lock(mutex_);
  const auto& d = state_.device;
  nlohmann::json j = {{"status", state_.recovery ? "degraded" : "ok"},
                      {"version", d.version},
                      {"platform", d.platform},
                      {"device_id", d.id}};
  if (state_.recovery) j["recovery"] = recoveryJson(*state_.recovery);
  return j;
}

nlohmann::json FakeNas::deviceInfoJson() const {
  std::lock_guard lock(mutex_);
  const auto& d = state_.device;
  nlohmann::json info = {{"device_id", d.id},
                         {"name", d.name},
                         {"platform_type", d.platform},
                         {"status", d.claimed ? "active" : "unclaimed"},
                         {"version", d.version}};
  if (state_.sso) info["sso"] = *state_.sso;
  return info;
}

nlohmann::json FakeNas::claimInfoJson() const {
  std::lock_guard lock(mutex_);
  // A set claimInfoBody replaces the whole answer, so claimInfoStatus has no effect beside it.
  if (state_.claimInfoBody) return *state_.claimInfoBody;
  const auto& d = state_.device;
  // The override changes the status word alone. The fields below still follow d.claimed: a claimed
  // NAS set to "unavailable" keeps claimed_by and shows no claim_code.
  nlohmann::json j = {{"status", state_.claimInfoStatus.value_or(d.claimed ? "claimed" : "unclaimed")},
                      {"name", d.name},
                      {"device_id", d.id},
                      {"lan_ip", d.lanIp},
                      {"port", server().port()}};
  if (d.claimed) {
    if (d.claimedBy) j["claimed_by"] = *d.claimedBy;
    if (d.claimedAt) j["claimed_at"] = *d.claimedAt;
  } else {
    j["claim_code"] = d.claimCode;
  }
  return j;
}

void FakeNas::installCoreRoutes() {
  auto& s = server();
  // The probes send ?device_id=; the NAS names itself and the client compares.
  s.route("GET", "/api/v1/health", [this](const HttpRequest&) { return HttpResponse::json(200, healthJson()); });
  s.route("GET", "/api/v1/device/info",
          [this](const HttpRequest&) { return HttpResponse::json(200, deviceInfoJson()); });
  s.route("GET", "/api/v1/device/claim-info",
          [this](const HttpRequest&) { return HttpResponse::json(200, claimInfoJson()); });

  s.route("POST", "/api/v1/recovery/retry", [this](const HttpRequest& req) {
    // The status is copied out so the answer is built without the lock. A retry leaves the
    // recovery record in place; setRecovery(std::nullopt) clears it.
    int status = withState([](const NasState& st) { return st.recoveryRetryStatus; });
    std::string rid = req.header("X-Request-ID");
    switch (status) {
      case 202:
        return HttpResponse::json(202, {{"status", "accepted"}});
      case 403:
        return HttpResponse::apiError(403, "PERMISSION_DENIED", "Recovery retry is not allowed", rid);
      case 429:
        return HttpResponse::apiError(429, "RATE_LIMIT_RECOVERY", "Recovery was retried too recently", rid);
      default:
        return HttpResponse::apiError(status, "UNAVAILABLE", "Recovery retry failed", rid);
    }
  });

  s.route("POST", "/api/v1/auth/refresh", [this](const HttpRequest& req) {
    std::string rid = req.header("X-Request-ID");
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so gets the 400 below.
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    // Held to the end of the handler, so the check and the rotation are one step and two renewals
    // with the same token cannot both succeed.
    std::lock_guard lock(mutex_);
    // Comes before any look at the body, so even a good token is refused and stays unspent. 503 is
    // sent as UNAVAILABLE, 403 as AUTH_REFRESH_REJECTED.
    if (state_.refreshRefusalStatus) {
      int status = *state_.refreshRefusalStatus;
      return HttpResponse::apiError(status, status >= 500 ? "UNAVAILABLE" : "AUTH_REFRESH_REJECTED", "Refresh refused",
                                    rid);
    }
    if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string())
      return HttpResponse::apiError(400, "VALIDATION_REFRESH_TOKEN_REQUIRED", "refresh_token is required", rid);
    std::string refresh = body["refresh_token"].get<std::string>();
    if (state_.refusedRefreshTokens.count(refresh))
      return HttpResponse::apiError(401, "AUTH_REFRESH_REJECTED", "Refresh refused", rid);
    int64_t now = nowLocked();
    auto verdict = state_.tokens.check(refresh, "refresh", now);
    // Expiry is answered here because an empty result from rotate does not tell it apart from an
    // unknown or spent token.
    if (verdict.status == TokenStatus::expired)
      return HttpResponse::apiError(401, "AUTH_REFRESH_TOKEN_EXPIRED", "Refresh token expired", rid);
    auto pair = state_.tokens.rotate(refresh, now, state_.accessTtlSeconds, state_.refreshTtlSeconds);
    if (!pair) return HttpResponse::apiError(401, "AUTH_INVALID_REFRESH_TOKEN", "Refresh token is not valid", rid);
    // expires_in is a lifetime in seconds, 900 by default, not a point in time.
    return HttpResponse::json(200, {{"access_token", pair->accessToken},
                                    {"refresh_token", pair->refreshToken},
                                    {"token_type", "Bearer"},
                                    {"expires_in", state_.accessTtlSeconds}});
  });

  // Hand controls for the standalone tool.
  s.route("GET", "/__control/nas/state", [this](const HttpRequest&) {
    nlohmann::json users = nlohmann::json::array();
    // Only the user list is gathered under this lock. The three builders below lock for
    // themselves, so they run after it is released.
    withState([&](const NasState& st) {
      for (const auto& u : st.users)
        users.push_back({{"id", u.id}, {"email", u.email}, {"display_name", u.displayName}, {"role", u.role}});
    });
    return HttpResponse::json(
        200, {{"health", healthJson()}, {"device", deviceInfoJson()}, {"claim", claimInfoJson()}, {"users", users}});
  });
  s.route("POST", "/__control/nas/recovery", [this](const HttpRequest& req) {
    // An empty body, or JSON that is not an object, clears the recovery. An empty object {} sets
    // one with kind "db_unreachable", an empty message and no versions.
    auto j = req.body.empty() ? nlohmann::json(nullptr) : req.json();
    if (!j.is_object()) {
      setRecovery(std::nullopt);
    } else {
      setRecovery(NasRecoveryRecord{j.value("kind", "db_unreachable"), j.value("message", ""), optInt(j, "db_version"),
                                    optInt(j, "binary_version"), optInt(j, "min_binary_version")});
    }
    return HttpResponse::json(200, healthJson());
  });
  s.route("POST", "/__control/nas/expire-tokens", [this](const HttpRequest& req) {
    // Without user_id the argument is empty, which expires the access tokens of all users.
    expireAccessTokens(req.queryValue("user_id").value_or(""));
    return HttpResponse::empty(204);
  });
}

}  // namespace lk::fakes
