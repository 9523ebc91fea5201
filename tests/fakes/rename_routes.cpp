/*
 * Installs an authenticated PUT route that checks the caller's role, then the body, and only then
 * changes the device name and records it. The recorded names and the optional scripted reply sit
 * in a per-NAS state under its own mutex, while users and device are reached through withState.
 */
#include "fakes/rename_routes.h"

#include <nlohmann/json.hpp>

#include "fakes/fake_nas.h"

namespace lk::fakes {

RenameRouteState& renameRouteState(FakeNas& nas) { return nas.extension<RenameRouteState>(); }

std::vector<std::string> renamedTo(FakeNas& nas) {
  RenameRouteState& st = renameRouteState(nas);
  std::lock_guard lock(st.mutex);
  return st.names;
}

void installRenameRoutes(FakeNas& nas) {
  RenameRouteState& st = renameRouteState(nas);
  {
    // This scope ends before routeAuthed, so the route is registered without st.mutex held.
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("PUT", "/api/v1/admin/device/name", [&nas, &st](const HttpRequest& req, const std::string& userId) {
    const bool admin = nas.withState([&userId](const NasState& s) {
      const NasUser* user = s.user(userId);
      return user && (user->role == "admin" || user->role == "owner");
    });
    if (!admin) return HttpResponse::apiError(403, "PERMISSION_DENIED", "Only an administrator can rename the NAS");
    // With exceptions off, malformed JSON parses to a discarded value, which is_object() rejects,
    // so it ends in the 400 below.
    const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
        body["name"].get<std::string>().empty())
      return HttpResponse::apiError(400, "VALIDATION_ERROR", "A name is required");
    const std::string name = body["name"].get<std::string>();
    nas.withState([&name](NasState& s) { s.device.name = name; });
    std::lock_guard lock(st.mutex);
    st.names.push_back(name);
    if (st.replyBody) return HttpResponse::text(200, *st.replyBody, "application/json");
    return HttpResponse::json(200, nlohmann::json{{"name", name}});
  });
}

}  // namespace lk::fakes
