/*
 * Answers one GET path with a status and body kept on the cloud; setting them and reading them for
 * a request take the same mutex, so no answer pairs an old status with a new body.
 */
#include "fakes/release_feed_routes.h"

#include "fakes/fake_cloud.h"

namespace lk::fakes {
namespace {

struct Installed {
  bool done = false;
};

}  // namespace

void installReleaseFeedRoutes(FakeCloud& cloud) {
  Installed& installed = cloud.extension<Installed>();
  if (installed.done) return;
  installed.done = true;
  cloud.server().route("GET", kReleaseFeedPath, [&cloud](const HttpRequest&) {
    // Looked up per request, so a feed set after installation shows from the next request on.
    ReleaseFeedState& st = cloud.extension<ReleaseFeedState>();
    std::lock_guard lock(st.mutex);
    return HttpResponse::text(st.status, st.body, "application/json");
  });
}

void setReleaseFeed(FakeCloud& cloud, int status, std::string body) {
  ReleaseFeedState& st = cloud.extension<ReleaseFeedState>();
  std::lock_guard lock(st.mutex);
  st.status = status;
  st.body = std::move(body);
}

std::string releaseFeedUrl(FakeCloud& cloud) { return cloud.baseUrl() + kReleaseFeedPath; }

}  // namespace lk::fakes
