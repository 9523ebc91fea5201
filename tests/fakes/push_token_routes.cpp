/*
 * Accepts push-token registrations from authenticated users and keeps them for tests to inspect. A
 * body is checked in full before the state is touched, so a refused request leaves no trace in it.
 */
#include "fakes/push_token_routes.h"

#include <nlohmann/json.hpp>

#include "fakes/fake_nas.h"

namespace lk::fakes {

PushTokenState& pushTokenState(FakeNas& nas) { return nas.extension<PushTokenState>(); }

void installPushTokenRoutes(FakeNas& nas) {
  {
    PushTokenState& st = pushTokenState(nas);
    std::lock_guard lock(st.mutex);
    // The flag is tested and set under one lock, so repeated calls add the route once.
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("POST", "/api/v1/notifications/push-token", [&nas](const HttpRequest& req, const std::string& user) {
    // With exceptions turned off, malformed text parses to a discarded value, which is no object
    // and gets the 400 below.
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("token") || !body["token"].is_string() ||
        body["token"].get<std::string>().empty())
      return HttpResponse::apiError(400, "VALIDATION_MISSING_FIELD", "token is required");
    const std::string platform =
        body.contains("platform") && body["platform"].is_string() ? body["platform"].get<std::string>() : "";
    if (platform != "web" && platform != "ios" && platform != "android")
      return HttpResponse::apiError(400, "VALIDATION_BAD_PLATFORM", "platform must be web, ios or android");
    PushTokenState& st = pushTokenState(nas);
    std::lock_guard lock(st.mutex);
    // A new token replaces the user's earlier one for that platform, while the list of bodies
    // keeps both registrations.
    st.tokens[{user, platform}] = body["token"].get<std::string>();
    st.bodies.push_back(req.body);
    return HttpResponse::json(200, nlohmann::json::object());
  });
}

}  // namespace lk::fakes
