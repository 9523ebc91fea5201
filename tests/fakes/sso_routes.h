#pragma once

// The fake NAS's single-sign-on administration, for administrators (a member is refused
// with PERMISSION_DENIED):
// - GET /api/v1/admin/sso answers the stored configuration; `configured` is true once a
//   client secret is kept. The secret itself is never answered.
// - PUT /api/v1/admin/sso takes every key (issuer, client_id, client_secret,
//   display_name, enabled, groups_claim_name, extra_scopes, mappings); an empty secret
//   keeps the stored one. A key missing or of the wrong type: VALIDATION_ERROR. It
//   answers the stored configuration.
// - POST /api/v1/admin/sso/test {issuer, client_id}: the provider "answers" for an https
//   issuer and a non-empty client id, else SSO_PROVIDER_UNREACHABLE; a test can set the
//   refusal it sends instead.
// Every PUT body is recorded as it came.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

struct SsoRouteState {
  std::mutex mutex;
  bool installed = false;
  // The configuration without its secret, as GET answers it (with `configured`).
  nlohmann::ordered_json config;
  std::string clientSecret;  // kept, never answered
  // Set: every test is refused with this code and message (status 502).
  std::optional<std::pair<std::string, std::string>> testRefusal;
  std::vector<std::string> putBodies;  // as received, in order
};

// Idempotent per NAS.
void installSsoRoutes(FakeNas& nas);
SsoRouteState& ssoRouteState(FakeNas& nas);
// The PUT bodies received (a copy).
std::vector<std::string> ssoPutBodies(FakeNas& nas);
// The client secret the NAS keeps (for tests of the write-only rule).
std::string ssoClientSecret(FakeNas& nas);
// Seeds a stored configuration (a secret makes it `configured`).
void seedSsoConfig(FakeNas& nas, const nlohmann::ordered_json& config, const std::string& secret);

}  // namespace lk::fakes
