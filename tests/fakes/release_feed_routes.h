#pragma once

// The makers' release feed of the phone application, served by the fake cloud:
//   GET /feed/releases/latest  -> the feed's body as set ({"tag_name": "v1.0.7"} at first)
// Its status and body can be replaced (a 404, an answer that is no JSON); a held or
// slow answer goes through the server's faults on that path. Requests are counted by
// the server (requestCount("GET", kReleaseFeedPath)).

#include <mutex>
#include <string>

namespace lk::fakes {

class FakeCloud;

inline constexpr char kReleaseFeedPath[] = "/feed/releases/latest";

struct ReleaseFeedState {
  std::mutex mutex;
  int status = 200;
  std::string body = R"({"tag_name":"v1.0.7"})";
};

// Idempotent per cloud.
void installReleaseFeedRoutes(FakeCloud& cloud);
// The feed answers `status` with `body` (sent as JSON) from now on.
void setReleaseFeed(FakeCloud& cloud, int status, std::string body);
// The feed's full address at this cloud.
std::string releaseFeedUrl(FakeCloud& cloud);

}  // namespace lk::fakes
