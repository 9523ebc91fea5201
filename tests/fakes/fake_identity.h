#pragma once

// The cloud identity provider's two endpoints for the fakes, on a server of their own
// (their base addresses are configuration apart from the cloud's):
//   POST /v1/token?key=K             form body grant_type=refresh_token&refresh_token=R
//        -> {"id_token", "expires_in" (decimal text), "refresh_token"?}
//   POST /v1/accounts:update?key=K   JSON {"idToken", "displayName", "email"}
// ID tokens are FakeCloud's (FakeCloud::issueIdToken), so the cloud accepts them.
// The web API key is a value of the fakes, handed out with each sign-in payload.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"

namespace lk::fakes {

class FakeCloud;

class FakeIdentity {
public:
  explicit FakeIdentity(FakeCloud& cloud, std::string host = "127.0.0.1");
  ~FakeIdentity();
  FakeIdentity(const FakeIdentity&) = delete;
  FakeIdentity& operator=(const FakeIdentity&) = delete;

  FakeHttpServer& server() { return server_; }
  std::string baseUrl() const { return server_.baseUrl(); }
  const std::string& apiKey() const { return apiKey_; }

  // A new session of the cloud user: its refresh token.
  std::string startSession(const std::string& uid);
  // What the web login posts to the loopback callback for that user (without `state`):
  // a fresh ID token, a new session's refresh token, the API key and the profile.
  nlohmann::json handoffPayload(const std::string& uid);

  // How the token endpoint writes `expires_in`: none leaves it out; the default is
  // the text "3600".
  void setExpiresIn(std::optional<nlohmann::json> value);
  // Whether each renewal hands out a new refresh token (the old one stops working).
  void setRotateRefreshTokens(bool rotate);

  // Bodies of accounts:update, in arrival order.
  std::vector<nlohmann::json> profileUpdates() const;
  int tokenRequests() const;

private:
  FakeCloud& cloud_;
  std::string apiKey_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> sessions_;  // refresh token -> uid
  std::optional<nlohmann::json> expiresIn_ = nlohmann::json("3600");
  bool rotate_ = false;
  std::vector<nlohmann::json> profileUpdates_;
  int tokenRequests_ = 0;
  // Last, so it goes first.
  FakeHttpServer server_;
};

}  // namespace lk::fakes
