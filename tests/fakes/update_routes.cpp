/*
 * Answers the NAS's software-update calls from one JSON status kept per NAS. Status reads, checks
 * and network retries return that status and raise their own counter; an apply either returns the
 * error set or moves the state to "installing". Nothing here moves it on from there: a test or the
 * control route has to put the next status in. Handlers and setters take the state's mutex for
 * each access.
 */
#include "fakes/update_routes.h"

#include "fakes/fake_nas.h"

namespace lk::fakes {
namespace {

nlohmann::ordered_json idleStatus() {
  nlohmann::ordered_json s;
  s["state"] = "idle";
  s["current_version"] = "0.9.0";
  s["latest_tag"] = "";
  s["error"] = "";
  s["checked_at"] = "0001-01-01T00:00:00Z";
  s["frontend_supported"] = false;
  s["dev_build"] = false;
  s["service_unit_stale"] = false;
  s["service_unit_hint"] = "";
  s["needs_user"] = false;
  return s;
}

// The member pointer names the counter to raise, so three routes share one body; counting and
// reading happen under the same lock.
HttpResponse statusAnswer(UpdateApiState& st, int UpdateApiState::*counter) {
  std::lock_guard lock(st.mutex);
  ++(st.*counter);
  return HttpResponse::text(200, st.status.dump(), "application/json");
}

}  // namespace

UpdateApiState& updateApi(FakeNas& nas) { return nas.extension<UpdateApiState>(); }

// Replaces the whole status without merging, so a key missing from the new one is missing from the
// answers.
void setUpdateStatus(FakeNas& nas, nlohmann::ordered_json status) {
  UpdateApiState& st = updateApi(nas);
  std::lock_guard lock(st.mutex);
  st.status = std::move(status);
}

// Built on the idle status so that it carries the same keys, in the same order.
nlohmann::ordered_json availableUpdate(const std::string& tag, bool frontendSupported) {
  nlohmann::ordered_json s = idleStatus();
  s["state"] = "available";
  s["latest_tag"] = tag;
  s["checked_at"] = "2025-03-01T10:00:00Z";
  s["frontend_supported"] = frontendSupported;
  return s;
}

void installUpdateRoutes(FakeNas& nas) {
  UpdateApiState& st = updateApi(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
    // The first install resets the status, so one set before it is lost; later installs return
    // above and keep it.
    st.status = idleStatus();
  }
  nas.routeAuthed("GET", "/api/v1/admin/update/status", [&st](const HttpRequest&, const std::string&) {
    return statusAnswer(st, &UpdateApiState::statusReads);
  });
  nas.routeAuthed("POST", "/api/v1/admin/update/check",
                  [&st](const HttpRequest&, const std::string&) { return statusAnswer(st, &UpdateApiState::checks); });
  nas.routeAuthed("POST", "/api/v1/admin/update/network-retry", [&st](const HttpRequest&, const std::string&) {
    return statusAnswer(st, &UpdateApiState::networkRetries);
  });
  nas.routeAuthed("POST", "/api/v1/admin/update/apply", [&st](const HttpRequest&, const std::string&) {
    std::lock_guard lock(st.mutex);
    // Counted before the error check, so refused applies count too. The error isn't cleared by use
    // and refuses each apply while it is set.
    ++st.applies;
    if (st.applyError)
      return HttpResponse::apiError(st.applyError->status, st.applyError->code, st.applyError->message);
    st.status["state"] = "installing";
    return HttpResponse::json(202, nlohmann::json::object());
  });
  nas.server().route("GET", "/__control/nas/update/status", [&st](const HttpRequest&) {
    std::lock_guard lock(st.mutex);
    return HttpResponse::text(200, st.status.dump(), "application/json");
  });
  nas.server().route("POST", "/__control/nas/update/status", [&st](const HttpRequest& req) {
    nlohmann::ordered_json body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    // Text that doesn't parse also lands here, as it isn't an object; the old status stays.
    if (!body.is_object()) return HttpResponse::apiError(400, "VALIDATION_BODY", "a status object is needed");
    std::lock_guard lock(st.mutex);
    st.status = std::move(body);
    return HttpResponse::text(200, st.status.dump(), "application/json");
  });
}

}  // namespace lk::fakes
