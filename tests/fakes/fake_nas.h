#pragma once

// A fake NAS: a FakeHttpServer plus a locked state model. The core endpoints are
// installed by the constructor; other areas add theirs through
// install<Area>Routes(FakeNas&) in their own *_routes files, using authenticate()
// (or routeAuthed) for the bearer check and extension<T>() for their own state.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_http_server.h"
#include "fakes/fake_service.h"
#include "fakes/fake_tokens.h"

namespace lk::fakes {

struct NasDeviceRecord {
  std::string id;
  std::string name = "Larkspen NAS";
  std::string version = "1.0.0";
  std::string platform = "desktop";  // "desktop" or "pi"
  bool claimed = false;
  std::optional<std::string> claimedAt;  // ISO-8601
  std::optional<std::string> claimedBy;
  std::string lanIp;      // defaults to the server's host
  std::string claimCode;  // shown by claim-info while unclaimed
};

struct NasDrive {
  std::string id;
  std::string name;
  uint64_t totalBytes = 0;
  uint64_t usedBytes = 0;
  std::string health = "healthy";
  // What the drive list also carries (an empty label or mount path is sent as is).
  std::string label;
  std::string mountPath;
  bool isAvailable = true;
  bool isRemovable = false;
  bool readOnly = false;
  std::string smartStatus = "healthy";
  // Sent as "unreadable": true only when set (free space not known).
  bool unreadable = false;
};

struct NasUser {
  std::string id;
  std::string email;
  std::string displayName;
  std::string role = "member";  // "owner", "admin", "member"
};

// The `recovery` object of a degraded health answer.
struct NasRecoveryRecord {
  std::string kind;
  std::string message;
  std::optional<int> dbVersion;
  std::optional<int> binaryVersion;
  std::optional<int> minBinaryVersion;
};

struct NasState {
  NasDeviceRecord device;
  std::vector<NasDrive> drives;
  std::vector<NasUser> users;
  TokenBook tokens;
  std::optional<NasRecoveryRecord> recovery;  // set: health answers "degraded"
  // Answer of POST /api/v1/recovery/retry (202 accepted, 403, 429...).
  int recoveryRetryStatus = 202;
  // Set: POST /api/v1/auth/refresh refuses with this status (400/401/403 refuse,
  // 5xx fail) before looking at the token.
  std::optional<int> refreshRefusalStatus;
  // These refresh tokens are refused (401 AUTH_REFRESH_REJECTED); other pairs renew.
  std::set<std::string> refusedRefreshTokens;
  // Set: claim-info answers this `status` instead of "claimed"/"unclaimed".
  std::optional<std::string> claimInfoStatus;
  // Set: claim-info answers this document as it stands ({}, a port of any form).
  std::optional<nlohmann::json> claimInfoBody;
  // Set: device info carries it as its "sso" block (company sign-in).
  std::optional<nlohmann::json> sso;
  // Lifetimes of issued tokens, seconds.
  int64_t accessTtlSeconds = 900;
  int64_t refreshTtlSeconds = 30 * 24 * 3600;

  const NasUser* user(const std::string& id) const;
};

class FakeNas : public FakeService<NasState> {
public:
  struct Options {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0 = ephemeral; NAS ports are 7070-7079
    bool tls = false;
    std::string deviceId;  // empty: "nas-" + random hex
    std::string name = "Larkspen NAS";
    std::string platform = "desktop";
  };

  FakeNas();
  explicit FakeNas(Options options);
  ~FakeNas();
  std::string deviceId() const;

  // Shortcuts for common set-ups.
  NasUser addUser(std::string email, std::string displayName = {}, std::string role = "member");
  void claim(const std::string& ownerUserId);   // marks claimed at now by that user
  TokenPair signIn(const std::string& userId);  // issues a pair with the configured lifetimes
  void setRecovery(std::optional<NasRecoveryRecord> recovery);
  // Tokens: every access token of the user (all users when empty) expires now.
  void expireAccessTokens(const std::string& userId = {});
  void revokeTokens(const std::string& userId = {});
  // One sign-in's refresh token is refused from now on; every other pair still renews.
  void refuseRefreshToken(const std::string& refreshToken);

  // The bearer check of authenticated endpoints: the user id of a valid access token.
  std::optional<std::string> authenticate(const HttpRequest& request) const;
  // The 401 that a request failing authenticate() gets: AUTH_TOKEN_EXPIRED for an
  // expired token, AUTH_INVALID_TOKEN for an unknown or malformed one,
  // AUTH_MISSING_TOKEN without a bearer.
  HttpResponse authFailure(const HttpRequest& request) const;
  using AuthedHandler = std::function<HttpResponse(const HttpRequest&, const std::string& userId)>;
  void routeAuthed(std::string method, std::string pattern, AuthedHandler handler);

  // The JSON answers, for tests that compare against them.
  nlohmann::json healthJson() const;
  nlohmann::json deviceInfoJson() const;
  nlohmann::json claimInfoJson() const;

private:
  void installCoreRoutes();
};

}  // namespace lk::fakes
