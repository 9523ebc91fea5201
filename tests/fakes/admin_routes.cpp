/*
 * Gives a fake NAS two POST routes, one that records approve or deny answers and one that forwards
 * a posted event to the open event streams. The recorded answers live in AdminNasState and the
 * installed flags in Installed, both kept per NAS as extensions and each guarded by its own mutex.
 * Tests read the answers through accessAnswers, which copies them under the lock.
 */
#include "fakes/admin_routes.h"

#include <nlohmann/json.hpp>

#include "fakes/events_routes.h"
#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

struct Installed {
  std::mutex mutex;
  bool admin = false;
  bool control = false;
};

// Unparseable text and JSON that is no object, such as [1], both become null, so a handler's
// is_object() check turns either into a 400 and nothing throws.
nlohmann::json objectBody(const HttpRequest& req) {
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  return body.is_object() ? body : nlohmann::json();
}

}  // namespace

AdminNasState& adminState(FakeNas& nas) { return nas.extension<AdminNasState>(); }

std::vector<AccessAnswer> accessAnswers(FakeNas& nas) {
  AdminNasState& st = adminState(nas);
  std::lock_guard lock(st.mutex);
  return st.answers;
}

void installAdminRoutes(FakeNas& nas) {
  // Called before installed.mutex is taken, because it locks the same non-recursive mutex; inside
  // the block below it would deadlock.
  installEventControlRoute(nas);
  Installed& installed = nas.extension<Installed>();
  {
    std::lock_guard lock(installed.mutex);
    if (installed.admin) return;
    installed.admin = true;
  }
  FakeNas* owner = &nas;
  nas.routeAuthed("POST", "/api/v1/device/approve-access", [owner](const HttpRequest& req, const std::string&) {
    const nlohmann::json body = objectBody(req);
    if (!body.is_object() || !body.contains("request_id") || !body["request_id"].is_string() ||
        !body.contains("approved") || !body["approved"].is_boolean())
      return HttpResponse::apiError(400, "VALIDATION_BAD_JSON", "request_id and approved are required",
                                    req.header("X-Request-ID"));
    AdminNasState& st = adminState(*owner);
    std::lock_guard lock(st.mutex);
    st.answers.push_back({body["request_id"].get<std::string>(), body["approved"].get<bool>()});
    return HttpResponse::json(200, {{"ok", true}});
  });
}

void installEventControlRoute(FakeNas& nas) {
  Installed& installed = nas.extension<Installed>();
  {
    std::lock_guard lock(installed.mutex);
    if (installed.control) return;
    installed.control = true;
  }
  FakeNas* owner = &nas;
  nas.server().route("POST", "/__control/nas/events", [owner](const HttpRequest& req) {
    const nlohmann::json event = objectBody(req);
    if (!event.is_object() || !event.contains("type") || !event["type"].is_string())
      return HttpResponse::apiError(400, "VALIDATION_BAD_JSON", "The body is not an event with a text type");
    return HttpResponse::json(200, {{"streams", pushEvent(*owner, event)}});
  });
}

}  // namespace lk::fakes
