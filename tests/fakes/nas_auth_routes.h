#pragma once

// The NAS's sign-in endpoints beyond recognise (claim, join, access requests, TOTP
// verification, TOTP enrolment and status, logout, account lock) and PUT /api/v1/me. Installs the data-plane
// routes too (recognise, GET /api/v1/me). Any answer can be held with the server's
// hold fault.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
  // Set: the lock refuses with 403 PERMISSION_LOCK_INSTALL_TOO_NEW (this install
  // signed in after the alert).
  bool lockInstallTooNew = false;
  int accessRequests = 0;
  // TOTP enrolment (POST /api/v1/auth/totp/setup and /confirm, by a pending TOTP
  // token or a bearer): what setup hands out and what a confirmation with totpCode
  // answers. Scripted failures go through the server's faults.
  std::string totpSecret = "JBSWY3DPEHPK3PXP";
  std::string totpOtpauthUrl =
      "otpauth://totp/Larkspen:owner%40example.test?secret=JBSWY3DPEHPK3PXP&issuer=Larkspen&algorithm=SHA1&digits=6";
  std::vector<std::string> backupCodes = {"7KQ2-M9XD", "3PLW-8RTC", "Z4NB-6HJE", "Q1VF-2YSA"};
  int totpConfirmations = 0;
  // GET /api/v1/auth/totp: the users a confirmation enrolled, and whether the NAS
  // requires two-factor authentication of every member.
  std::set<std::string> totpEnrolled;
  bool totpRequired = false;
};

// Idempotent per NAS.
void installNasAuthRoutes(FakeNas& nas);
NasAuthState& nasAuthState(FakeNas& nas);

}  // namespace lk::fakes
