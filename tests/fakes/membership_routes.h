#pragma once

// The fake NAS's membership ends, both behind the bearer check:
//   POST /api/v1/users/leave                a member (not the owner or an administrator,
//                                           PERMISSION_DENIED) leaves: the user, its
//                                           tokens and its cloud sign-in go; 204
//   POST /api/v1/admin/device/reset-claim   {"confirm": "RESET"} from an owner or an
//                                           administrator (else PERMISSION_DENIED): every
//                                           user, token and cloud sign-in goes, the NAS
//                                           reads unclaimed with a new six-digit claim
//                                           code, answered as {claim_code, device_id};
//                                           no confirm: VALIDATION_MISSING_FIELD, another
//                                           word: VALIDATION_CONFIRM_REQUIRED
// A test can set the reset's reply body; holds, delays and statuses go through the
// server's faults.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lk::fakes {

class FakeNas;

struct MembershipRouteState {
  std::mutex mutex;
  bool installed = false;
  // Set: an accepted reset answers 200 with this body as it stands.
  std::optional<std::string> resetReplyBody;
  std::vector<std::string> leftUserIds;  // in order
  int resets = 0;
};

// Idempotent per NAS.
void installMembershipRoutes(FakeNas& nas);
MembershipRouteState& membershipRouteState(FakeNas& nas);
std::vector<std::string> usersWhoLeft(FakeNas& nas);
int resetCount(FakeNas& nas);

}  // namespace lk::fakes
