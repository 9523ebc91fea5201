/*
 * Serves token renewal and profile updates over HTTP for sessions that startSession opens,
 * directly or through handoffPayload. Both handlers check the key query value against apiKey_
 * first, then the request's form, then the session or ID token. Users and ID tokens belong to the
 * FakeCloud passed in, which must outlive this object. mutex_ guards the sessions, settings and
 * records kept here, while apiKey_ is read without it because nothing changes it after
 * construction.
 */
#include "fakes/fake_identity.h"

#include "fakes/fake_cloud.h"
#include "fakes/form_encoding.h"

namespace lk::fakes {
namespace {

// The status is written twice, as the HTTP status and as error.code in the body, so the two agree.
HttpResponse identityError(int status, const std::string& message) {
  return HttpResponse::json(status, {{"error", {{"code", status}, {"message", message}}}});
}

}  // namespace

FakeIdentity::FakeIdentity(FakeCloud& cloud, std::string host)
    : cloud_(cloud), apiKey_("fake-web-api-key-" + randomHex(6)), server_(FakeHttpServer::Options{std::move(host)}) {
  server_.route("POST", "/v1/token", [this](const HttpRequest& req) {
    if (req.queryValue("key").value_or("") != apiKey_) return identityError(400, "API_KEY_INVALID");
    // rfind with position 0 is a prefix test, so a value with "; charset=utf-8" after the type
    // passes too.
    if (req.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
      return identityError(400, "INVALID_CONTENT_TYPE");
    const auto form = parseFormBody(req.body);
    const auto grant = form.find("grant_type");
    const auto refresh = form.find("refresh_token");
    if (grant == form.end() || grant->second != "refresh_token" || refresh == form.end())
      return identityError(400, "INVALID_GRANT_TYPE");
    std::string uid;
    std::optional<nlohmann::json> expiresIn;
    std::string newRefresh;
    {
      std::lock_guard lock(mutex_);
      // Counts requests that got past the key, content type and grant checks, including those
      // whose refresh token turns out to be unknown.
      ++tokenRequests_;
      const auto session = sessions_.find(refresh->second);
      if (session == sessions_.end()) return identityError(400, "INVALID_REFRESH_TOKEN");
      uid = session->second;
      expiresIn = expiresIn_;
      if (rotate_) {
        // uid was copied above because erasing the entry invalidates the iterator.
        sessions_.erase(session);
        newRefresh = "rt+" + randomHex(12) + "/=";
        sessions_[newRefresh] = uid;
      }
    }
    // Built after the block has released mutex_, from the copies taken there, so the cloud is not
    // called with this lock held.
    nlohmann::json body = {{"id_token", cloud_.issueIdToken(uid)}, {"user_id", uid}};
    if (expiresIn) body["expires_in"] = *expiresIn;
    // Without rotation newRefresh is empty and the field is left out; the client's current token
    // keeps working.
    if (!newRefresh.empty()) body["refresh_token"] = newRefresh;
    return HttpResponse::json(200, body);
  });
  server_.route("POST", "/v1/accounts:update", [this](const HttpRequest& req) {
    if (req.queryValue("key").value_or("") != apiKey_) return identityError(400, "API_KEY_INVALID");
    nlohmann::json body = req.json();
    if (!body.is_object() || !body.contains("idToken") || !body["idToken"].is_string())
      return identityError(400, "INVALID_ID_TOKEN");
    HttpRequest authed = req;
    // The ID token arrives in the JSON body, so a copy of the request carries it as a bearer
    // header for FakeCloud::authenticate.
    authed.headers.emplace_back("Authorization", "Bearer " + body["idToken"].get<std::string>());
    const std::optional<std::string> uid = cloud_.authenticate(authed);
    if (!uid) return identityError(400, "INVALID_ID_TOKEN");
    cloud_.withState([&](CloudState& s) {
      CloudUser& user = s.users[*uid];
      if (body.contains("displayName") && body["displayName"].is_string()) user.displayName = body["displayName"];
      if (body.contains("email") && body["email"].is_string()) user.email = body["email"];
    });
    {
      std::lock_guard lock(mutex_);
      // Reached after the ID token was accepted, so refused updates are not recorded. The body is
      // kept whole, idToken included.
      profileUpdates_.push_back(body);
    }
    return HttpResponse::json(200, {{"localId", *uid}});
  });
}

// The handlers use the members of this object, so the server stops before any of them is
// destroyed.
FakeIdentity::~FakeIdentity() { server_.stop(); }

std::string FakeIdentity::startSession(const std::string& uid) {
  // '+', '/' and '=' make a refresh token that only survives percent-encoding.
  std::string token = "rt+" + randomHex(12) + "/=";
  std::lock_guard lock(mutex_);
  sessions_[token] = uid;
  return token;
}

// Every call opens another session and leaves earlier ones valid. startSession locks mutex_
// itself, so it must not be held here.
nlohmann::json FakeIdentity::handoffPayload(const std::string& uid) {
  const CloudUser user = cloud_.withState([&](CloudState& s) { return s.users[uid]; });
  nlohmann::json payload = {{"idToken", cloud_.issueIdToken(uid)},
                            {"refreshToken", startSession(uid)},
                            {"apiKey", apiKey_},
                            {"uid", uid},
                            {"email", user.email}};
  if (!user.displayName.empty()) payload["displayName"] = user.displayName;
  if (!user.phoneNumber.empty()) payload["phoneNumber"] = user.phoneNumber;
  return payload;
}

void FakeIdentity::setExpiresIn(std::optional<nlohmann::json> value) {
  std::lock_guard lock(mutex_);
  expiresIn_ = std::move(value);
}

void FakeIdentity::setRotateRefreshTokens(bool rotate) {
  std::lock_guard lock(mutex_);
  rotate_ = rotate;
}

std::vector<nlohmann::json> FakeIdentity::profileUpdates() const {
  std::lock_guard lock(mutex_);
  return profileUpdates_;
}

int FakeIdentity::tokenRequests() const {
  std::lock_guard lock(mutex_);
  return tokenRequests_;
}

}  // namespace lk::fakes
