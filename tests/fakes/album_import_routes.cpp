/*
 * Plays a NAS that imports shared albums, with jobs kept as the JSON objects the client receives.
 * Each request passes the unsupported switch and the bearer check before its handler runs.
 * Creating a job puts it in "scanning", and from there it moves only through the action routes or
 * when a test changes it, for example with advanceAlbumImport; no timer drives it. Sources, jobs
 * and passwords share one AlbumImportState under its mutex.
 */
#include "fakes/album_import_routes.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "fakes/fake_nas.h"

namespace lk::fakes {
namespace {

using json = nlohmann::json;

HttpResponse refuse(const HttpRequest& req, int status, const std::string& code, const std::string& message) {
  return HttpResponse::apiError(status, code, message, req.header("X-Request-ID"));
}

// These are the states that count towards the limit on parallel imports. A job without a state
// reads as an empty string and does not count.
bool active(const json& job) {
  const std::string state = job.value("state", std::string());
  return state == "scanning" || state == "running" || state == "paused" || state == "needs_password";
}

// The source of a link and the refusal of a password that does not fit, if any.
std::optional<HttpResponse> checkSource(const HttpRequest& req, const AlbumImportState& st, const json& body,
                                        const FakeAlbumSource** source) {
  // Only the link is examined here. On success the pointer refers to an entry inside st.sources,
  // so the caller must hold st.mutex for as long as it uses it; on a refusal it is left untouched.
  if (!body.is_object() || !body.contains("link") || !body["link"].is_string())
    return refuse(req, 400, "VALIDATION_INVALID_LINK", "link is required");
  const auto it = st.sources.find(body["link"].get<std::string>());
  if (it == st.sources.end()) return refuse(req, 400, "VALIDATION_INVALID_LINK", "That is not a share link");
  *source = &it->second;
  return std::nullopt;
}

// A source without a password accepts whatever the body holds. Otherwise a missing password and a
// wrong one get different codes, and a value that is not a string counts as wrong.
std::optional<HttpResponse> checkPassword(const HttpRequest& req, const FakeAlbumSource& source, const json& body) {
  if (source.password.empty()) return std::nullopt;
  if (!body.contains("password"))
    return refuse(req, 400, "VALIDATION_SHARE_PASSWORD_REQUIRED", "The album needs its password");
  if (body["password"] != source.password)
    return refuse(req, 400, "VALIDATION_SHARE_PASSWORD_WRONG", "That password is not right");
  return std::nullopt;
}

}  // namespace

AlbumImportState& albumImportState(FakeNas& nas) { return nas.extension<AlbumImportState>(); }

void installAlbumImportRoutes(FakeNas& nas) {
  AlbumImportState& st = albumImportState(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  // Every route: the unsupported mode first, then the bearer check.
  const auto route = [&nas, &st](const char* method, const char* pattern,
                                 std::function<HttpResponse(const HttpRequest&)> handler) {
    nas.server().route(method, pattern, [&nas, &st, handler](const HttpRequest& req) {
      {
        // The lock has to end with this block, because the handlers take the same non-recursive
        // mutex and would deadlock. The switch is read on each request, so a test can flip it
        // after installation.
        std::lock_guard lock(st.mutex);
        if (st.unsupported) return HttpResponse::empty(404);
      }
      if (!nas.authenticate(req)) return nas.authFailure(req);
      return handler(req);
    });
  };
  route("POST", "/api/v1/album-imports/preview", [&st](const HttpRequest& req) {
    const json body = req.json();
    std::lock_guard lock(st.mutex);
    const FakeAlbumSource* source = nullptr;
    if (auto refusal = checkSource(req, st, body, &source)) return *refusal;
    // A protected album can be previewed without its password, which is how the client learns from
    // requires_password that it must ask. A password that is sent must still fit.
    if (body.contains("password")) {
      if (auto refusal = checkPassword(req, *source, body)) return *refusal;
    }
    return HttpResponse::json(200, {{"album_name", source->albumName},
                                    {"source_host", source->sourceHost},
                                    {"requires_password", !source->password.empty()},
                                    {"can_download", source->canDownload}});
  });
  // The order of the checks decides which refusal a request with several faults gets: link,
  // folder, password, download right, then the limit.
  route("POST", "/api/v1/album-imports", [&st](const HttpRequest& req) {
    const json body = req.json();
    std::lock_guard lock(st.mutex);
    const FakeAlbumSource* source = nullptr;
    if (auto refusal = checkSource(req, st, body, &source)) return *refusal;
    if (!body.contains("dest_folder_id") || !body["dest_folder_id"].is_string())
      return refuse(req, 400, "NOT_FOUND_PARENT", "dest_folder_id is required");
    if (auto refusal = checkPassword(req, *source, body)) return *refusal;
    if (!source->canDownload) return refuse(req, 403, "PERMISSION_NO_DOWNLOAD", "This link does not allow saving");
    // Two active jobs block a third, including jobs added by addAlbumImport. Done, failed and
    // cancelled ones free their place.
    if (std::count_if(st.jobs.begin(), st.jobs.end(), active) >= 2)
      return refuse(req, 409, "CONFLICT_TOO_MANY_IMPORTS", "Two albums are already being saved");
    // The number is taken only after every check has passed, so refused requests leave no gap in
    // the ids. The folder's id also serves as its name, since no folder is looked up.
    json job = {{"id", "ai-" + std::to_string(st.nextId++)},
                {"album_name", source->albumName},
                {"source_host", source->sourceHost},
                {"target_folder_id", body["dest_folder_id"]},
                {"target_folder_name", body["dest_folder_id"]},
                {"state", "scanning"},
                {"failure_reason", nullptr},
                {"files_total", source->files},
                {"files_done", 0},
                {"files_failed", 0},
                {"files_refused", 0},
                {"files_unverified", 0},
                {"bytes_total", 0},
                {"bytes_done", 0},
                {"created_at", "2026-01-02T03:04:05Z"}};
    st.jobs.push_back(job);
    return HttpResponse::json(200, job);
  });
  route("GET", "/api/v1/album-imports", [&st](const HttpRequest&) {
    std::lock_guard lock(st.mutex);
    return HttpResponse::json(200, {{"items", st.jobs}});
  });
  struct Step {
    const char* verb;
    std::vector<std::string> from;
    const char* to;
  };
  // Each row lists the states an action may start from and the one it leads to. Pausing a
  // "running" job gives "paused"; pausing it again is a conflict, as "paused" is not in that row.
  const std::vector<Step> steps = {{"pause", {"scanning", "running"}, "paused"},
                                   {"resume", {"paused"}, "running"},
                                   {"cancel", {"scanning", "running", "paused", "needs_password"}, "cancelled"},
                                   {"retry", {"failed"}, "running"},
                                   {"password", {"needs_password"}, "running"}};
  for (const Step& step : steps) {
    // The handler copies its step, because the vector is gone once installation returns.
    route("POST", (std::string("/api/v1/album-imports/{id}/") + step.verb).c_str(),
          [&st, step](const HttpRequest& req) {
            std::lock_guard lock(st.mutex);
            const auto it = std::find_if(st.jobs.begin(), st.jobs.end(), [&](const json& job) {
              return job.value("id", std::string()) == req.params.at("id");
            });
            if (it == st.jobs.end()) return refuse(req, 404, "NOT_FOUND", "No such album import");
            // The body is checked before the state, so a wrong password gives 400 even for a job
            // that is not waiting for one.
            if (std::string(step.verb) == "password") {
              const json body = req.json();
              if (!body.is_object() || !body.contains("password") || !body["password"].is_string())
                return refuse(req, 400, "VALIDATION_SHARE_PASSWORD_REQUIRED", "password is required");
              // A job without an entry here accepts any string.
              const auto wanted = st.jobPasswords.find(req.params.at("id"));
              if (wanted != st.jobPasswords.end() && body["password"] != wanted->second)
                return refuse(req, 400, "VALIDATION_SHARE_PASSWORD_WRONG", "That password is not right");
            } else if (!req.body.empty()) {
              return refuse(req, 400, "VALIDATION_BAD_FIELD", "this action takes no body");
            }
            const std::string state = it->value("state", std::string());
            if (std::find(step.from.begin(), step.from.end(), state) == step.from.end())
              return refuse(req, 409, "CONFLICT_ALBUM_IMPORT_STATE", "Not in this state");
            (*it)["state"] = step.to;
            // Only a retry clears the old reason; the other actions leave it in the job.
            if (std::string(step.verb) == "retry") (*it)["failure_reason"] = nullptr;
            return HttpResponse::empty(204);
          });
  }
}

// Skips the limit and the id counter. Should an id occur twice, the actions and advanceAlbumImport
// reach only the first such job.
void addAlbumImport(FakeNas& nas, nlohmann::json job) {
  AlbumImportState& st = albumImportState(nas);
  std::lock_guard lock(st.mutex);
  st.jobs.push_back(std::move(job));
}

bool advanceAlbumImport(FakeNas& nas, const std::string& id, const nlohmann::json& fields) {
  AlbumImportState& st = albumImportState(nas);
  std::lock_guard lock(st.mutex);
  for (json& job : st.jobs) {
    if (job.value("id", std::string()) != id) continue;
    // Top-level keys are overwritten or added and the others stay: {"files_done": 3} leaves
    // files_total alone. The transition table is not consulted, so a test can put a job in any
    // state.
    job.update(fields);
    return true;
  }
  return false;
}

}  // namespace lk::fakes
