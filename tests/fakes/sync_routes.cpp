#include "fakes/sync_routes.h"

#include <algorithm>
#include <functional>

#include "fakes/fake_nas.h"

namespace lk::fakes {
namespace {

using json = nlohmann::json;

json folderJson(const FakeSyncFolder& folder) {
  return {{"id", folder.id},
          {"file_id", folder.fileId},
          {"enabled", folder.enabled},
          {"device_id", "dev-1"},
          {"drive_id", "drive-1"},
          {"member_id", "member-1"},
          {"created_at", "2026-01-02T03:04:05Z"}};
}

const FakeSyncFolder* folderOf(const SyncRouteState& st, const std::string& id) {
  for (const auto& f : st.folders)
    if (f.id == id) return &f;
  return nullptr;
}

HttpResponse refusal(const HttpRequest& req, const std::string& code) {
  int status = 400;
  if (code.rfind("PERMISSION_", 0) == 0) status = 403;
  if (code.rfind("NOT_FOUND_", 0) == 0) status = 404;
  return HttpResponse::apiError(status, code, "Refused: " + code, req.header("X-Request-ID"));
}

HttpResponse noFolder(const HttpRequest& req) {
  return HttpResponse::apiError(404, "NOT_FOUND_SYNC_FOLDER", "No such sync folder", req.header("X-Request-ID"));
}

}  // namespace

SyncRouteState& syncRouteState(FakeNas& nas) { return nas.extension<SyncRouteState>(); }

void installSyncRoutes(FakeNas& nas) {
  SyncRouteState& st = syncRouteState(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  // Every route: the bearer check, then a refusal on command, then the handler under the lock.
  const auto route = [&nas, &st](const char* method, const char* pattern, const char* operation,
                                 std::function<HttpResponse(const HttpRequest&, SyncRouteState&)> handler) {
    nas.routeAuthed(method, pattern,
                    [&st, operation = std::string(operation), handler](const HttpRequest& req, const std::string&) {
                      std::lock_guard lock(st.mutex);
                      const auto refused = st.refusals.find(operation);
                      if (refused != st.refusals.end()) return refusal(req, refused->second);
                      return handler(req, st);
                    });
  };
  route("GET", "/api/v1/sync/folders", "folders", [](const HttpRequest&, SyncRouteState& s) {
    json list = json::array();
    for (const auto& f : s.folders) list.push_back(folderJson(f));
    return HttpResponse::json(200, {{"folders", list}});
  });
  route("POST", "/api/v1/sync/folders", "enroll", [](const HttpRequest& req, SyncRouteState& s) {
    const json body = req.json();
    if (!body.is_object() || !body.contains("folder_id") || !body["folder_id"].is_string())
      return HttpResponse::apiError(400, "VALIDATION_FOLDER_ID", "folder_id is required");
    FakeSyncFolder folder{"sf-" + std::to_string(s.nextId++), body["folder_id"].get<std::string>(), true};
    if (s.enrolledListed) s.folders.push_back(folder);
    json answer = folderJson(folder);
    if (s.enrollAnswersWithoutId) answer.erase("id");
    return HttpResponse::json(201, answer);
  });
  route("DELETE", "/api/v1/sync/folders/{id}", "unenroll", [](const HttpRequest& req, SyncRouteState& s) {
    const std::string id = req.params.at("id");
    const auto it = std::find_if(s.folders.begin(), s.folders.end(), [&](const auto& f) { return f.id == id; });
    if (it == s.folders.end()) return noFolder(req);
    s.folders.erase(it);
    return HttpResponse::empty(204);
  });
  route("GET", "/api/v1/sync/folders/{id}/status", "status", [](const HttpRequest& req, SyncRouteState& s) {
    const std::string id = req.params.at("id");
    const auto set = s.statusAnswers.find(id);
    if (set != s.statusAnswers.end()) return HttpResponse::json(200, set->second);
    const FakeSyncFolder* folder = folderOf(s, id);
    if (!folder) return noFolder(req);
    return HttpResponse::json(200, {{"folder", folderJson(*folder)}, {"last_run", nullptr}});
  });
  route("GET", "/api/v1/sync/folders/{id}/index", "index", [](const HttpRequest& req, SyncRouteState& s) {
    const std::string id = req.params.at("id");
    const auto entries = s.entries.find(id);
    if (entries == s.entries.end() && !folderOf(s, id)) return noFolder(req);
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["entries"] = entries == s.entries.end() ? nlohmann::ordered_json::object() : entries->second;
    const auto epoch = s.restoreEpochs.find(id);
    if (epoch != s.restoreEpochs.end()) answer["restore_epoch"] = epoch->second;
    return HttpResponse::text(200, answer.dump(), "application/json");
  });
  route("POST", "/api/v1/sync/folders/{id}/apply", "apply", [](const HttpRequest& req, SyncRouteState& s) {
    const json body = req.json();
    if (s.nextApplyAnswer) {
      json answer = *s.nextApplyAnswer;
      s.nextApplyAnswer.reset();
      return HttpResponse::json(200, answer);
    }
    json need = json::array();
    for (const auto& record : body.value("manifest", json::array()))
      if (!s.chunks.count(record.value("Hash", std::string()))) need.push_back(record.value("Hash", std::string()));
    const bool applied = need.empty();
    if (applied) {
      const json& change = body.at("change");
      nlohmann::ordered_json& entries = s.entries[req.params.at("id")];
      if (!entries.is_object()) entries = nlohmann::ordered_json::object();
      const std::string path = change.value("path", std::string());
      if (change.value("kind", std::string()) == "delete") {
        entries[path]["Deleted"] = true;
      } else {
        int64_t size = 0;
        for (const auto& record : body.value("manifest", json::array())) size += record.value("Size", int64_t(0));
        const int64_t version = entries.contains(path) ? entries[path].value("Version", int64_t(0)) + 1 : 1;
        entries[path] = {
            {"Version", version}, {"Size", size}, {"Mtime", change.value("mtime", std::string())}, {"Deleted", false}};
      }
    }
    return HttpResponse::json(200, {{"Need", need}, {"Applied", applied}});
  });
  route("POST", "/api/v1/sync/folders/{id}/conflicts/resolve", "resolve",
        [](const HttpRequest& req, SyncRouteState& s) {
          if (!folderOf(s, req.params.at("id"))) return noFolder(req);
          return HttpResponse::json(200, json::object());
        });
  route("GET", "/api/v1/sync/chunks/{hash}", "chunk_get", [](const HttpRequest& req, SyncRouteState& s) {
    const auto chunk = s.chunks.find(req.params.at("hash"));
    if (chunk == s.chunks.end())
      return HttpResponse::apiError(404, "NOT_FOUND_CHUNK", "No such chunk", req.header("X-Request-ID"));
    return HttpResponse::text(200, chunk->second, "application/octet-stream");
  });
  route("POST", "/api/v1/sync/chunks", "chunk_put", [](const HttpRequest& req, SyncRouteState& s) {
    const std::optional<std::string> hash = req.queryValue("hash");
    if (!hash || !req.queryValue("sync_folder_id"))
      return HttpResponse::apiError(400, "VALIDATION_CHUNK", "hash and sync_folder_id are required");
    s.chunks[*hash] = req.body;
    return HttpResponse::empty(204);
  });
  route("GET", "/api/v1/sync/files/{fileId}/manifest", "manifest", [](const HttpRequest& req, SyncRouteState& s) {
    const auto manifest = s.manifests.find(req.params.at("fileId"));
    if (manifest == s.manifests.end())
      return HttpResponse::apiError(404, "NOT_FOUND_FILE", "No such file", req.header("X-Request-ID"));
    return HttpResponse::json(200, {{"chunks", manifest->second}});
  });
}

}  // namespace lk::fakes
