#pragma once

// Push-token registration at the fake NAS, with the bearer check:
//   POST /api/v1/notifications/push-token  {"token": text, "platform": "web"|"ios"|"android"}
// Kept per user, the latest token of each platform; every accepted body in order.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lk::fakes {

class FakeNas;

struct PushTokenState {
  std::mutex mutex;
  bool installed = false;
  // (user id, platform) -> token.
  std::map<std::pair<std::string, std::string>, std::string> tokens;
  std::vector<std::string> bodies;  // accepted bodies as sent
};

// Idempotent per NAS.
void installPushTokenRoutes(FakeNas& nas);
PushTokenState& pushTokenState(FakeNas& nas);

}  // namespace lk::fakes
