#pragma once

// The NAS's sign-in endpoints beyond recognise (claim, join, access requests, TOTP
// verification, logout, account lock) and PUT /api/v1/me. Installs the data-plane
// routes too (recognise, GET /api/v1/me). Any answer can be held with the server's
// hold fault.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lk::fakes {

class FakeNas;

struct NasAuthState {
  std::mutex mutex;
  // Invite code -> the role a join with it gives.
  std::map<std::string, std::string> invites;
  // Cloud uid -> the one-time code the owner's approval of its access request gives.
  std::map<std::string, std::string> accessCodes;
  // The TOTP code the NAS accepts.
  std::string totpCode = "123456";
  // Set: the lock answer carries it as recovery_was_on.
  std::optional<bool> recoveryWasOn;
  int accessRequests = 0;
};

// Idempotent per NAS.
void installNasAuthRoutes(FakeNas& nas);
NasAuthState& nasAuthState(FakeNas& nas);

}  // namespace lk::fakes
