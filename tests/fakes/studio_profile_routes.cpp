/*
 * Serves the studio name and logo from one state per NAS, which a test can read or change between
 * requests under its mutex. GET and PUT build their answer with the same replyOf, so a PUT shows
 * what the next GET will. A PUT is recorded first, then checked, then its logo is looked up in the
 * file entries, and only then stored.
 */
#include "fakes/studio_profile_routes.h"

#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"

namespace lk::fakes {

namespace {

nlohmann::json replyOf(const StudioProfileNasState& st) {
  nlohmann::json reply = {{"studio_name", st.studioName}};
  // An unset logo is sent as an explicit null, so both logo keys are present in every answer.
  reply["logo_file_id"] = st.logoFileId ? nlohmann::json(*st.logoFileId) : nlohmann::json(nullptr);
  reply["logo_file_name"] = st.logoFileName ? nlohmann::json(*st.logoFileName) : nlohmann::json(nullptr);
  return reply;
}

HttpResponse unsupportedReply(const HttpRequest& req) {
  return HttpResponse::apiError(404, "NOT_FOUND_ROUTE", "Not found", req.header("X-Request-ID"));
}

}  // namespace

StudioProfileNasState& studioProfileState(FakeNas& nas) { return nas.extension<StudioProfileNasState>(); }

void installStudioProfileRoutes(FakeNas& nas) {
  StudioProfileNasState& st = studioProfileState(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("GET", "/api/v1/studio-profile", [&st](const HttpRequest& req, const std::string&) {
    std::lock_guard lock(st.mutex);
    ++st.gets;
    if (st.unsupported) return unsupportedReply(req);
    return HttpResponse::json(200, replyOf(st));
  });
  nas.routeAuthed("PUT", "/api/v1/studio-profile", [&nas, &st](const HttpRequest& req, const std::string&) {
    const nlohmann::ordered_json body = nlohmann::ordered_json::parse(req.body, nullptr, false);
    {
      std::lock_guard lock(st.mutex);
      // Recorded ahead of the checks, so bodies answered with 400, 404 or 422 count as well; one
      // that did not parse is kept as a discarded value.
      st.puts.push_back(body);
      if (st.unsupported) return unsupportedReply(req);
    }
    // logo_file_id must be present even when there is no logo: null clears the stored one, while
    // leaving the key out is refused.
    if (!body.is_object() || !body.contains("studio_name") || !body["studio_name"].is_string() ||
        !body.contains("logo_file_id") || !(body["logo_file_id"].is_null() || body["logo_file_id"].is_string()))
      return HttpResponse::apiError(400, "VALIDATION_STUDIO_PROFILE", "studio_name and logo_file_id are required",
                                    req.header("X-Request-ID"));
    std::optional<std::string> logoId;
    std::optional<std::string> logoName;
    if (body["logo_file_id"].is_string()) {
      logoId = body["logo_file_id"].get<std::string>();
      const std::optional<FakeEntry> entry = entryOf(nas, *logoId);
      if (!entry || entry->isDir)
        return HttpResponse::apiError(422, "VALIDATION_LOGO_FILE", "The logo must be a file on this NAS",
                                      req.header("X-Request-ID"));
      // The name is copied now, so renaming the file later does not change the answer until
      // another PUT.
      logoName = entry->name;
    }
    // Locked a second time because the file lookup above runs without this mutex; the three fields
    // change under one lock.
    std::lock_guard lock(st.mutex);
    st.studioName = body["studio_name"].get<std::string>();
    st.logoFileId = logoId;
    st.logoFileName = logoName;
    return HttpResponse::json(200, replyOf(st));
  });
}

}  // namespace lk::fakes
