#pragma once

// The fake NAS's rename: PUT /api/v1/admin/device/name {name} sets the device's name
// (what device info and health answer) for an owner or administrator and answers
// {"name": <the new name>}; a member is refused with PERMISSION_DENIED, a body without
// a text `name` (or an empty one) with VALIDATION_ERROR. A test can set the reply the
// route sends instead; every accepted name is recorded in order.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lk::fakes {

class FakeNas;

struct RenameRouteState {
  std::mutex mutex;
  bool installed = false;
  // Set: answered with status 200 and this body as it stands (the name is still taken).
  std::optional<std::string> replyBody;
  std::vector<std::string> names;  // accepted names, in order
};

// Idempotent per NAS.
void installRenameRoutes(FakeNas& nas);
RenameRouteState& renameRouteState(FakeNas& nas);
// The accepted names (a copy).
std::vector<std::string> renamedTo(FakeNas& nas);

}  // namespace lk::fakes
