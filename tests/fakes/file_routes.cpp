#include "fakes/file_routes.h"

#include <map>
#include <mutex>
#include <optional>

#include "fakes/fake_nas.h"

namespace lk::fakes {

namespace {

struct FileRoutesState {
  std::mutex mutex;
  bool installed = false;
  std::map<std::string, FakeFile> files;
};

FileRoutesState& stateOf(FakeNas& nas) { return nas.extension<FileRoutesState>(); }

std::optional<FakeFile> fileOf(FakeNas& nas, const std::string& id) {
  FileRoutesState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  const auto found = st.files.find(id);
  if (found == st.files.end()) return std::nullopt;
  return found->second;
}

HttpResponse notFound(const HttpRequest& req, const std::string& message) {
  return HttpResponse::apiError(404, "NOT_FOUND_FILE", message, req.header("X-Request-ID"));
}

}  // namespace

void installFileRoutes(FakeNas& nas) {
  FileRoutesState& st = stateOf(nas);
  {
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("GET", kThumbnailRoute, [&nas](const HttpRequest& req, const std::string&) {
    const auto file = fileOf(nas, req.params.at("id"));
    if (!file) return notFound(req, "No such file");
    if (file->thumbnail.empty()) return notFound(req, "No thumbnail for this file");
    return HttpResponse::text(200, file->thumbnail, file->thumbnailType);
  });
  nas.routeAuthed("GET", kContentRoute, [&nas](const HttpRequest& req, const std::string&) {
    const auto file = fileOf(nas, req.params.at("id"));
    if (!file) return notFound(req, "No such file");
    return HttpResponse::text(200, file->content, file->contentType);
  });
}

void putFile(FakeNas& nas, const std::string& id, FakeFile file) {
  FileRoutesState& st = stateOf(nas);
  std::lock_guard lock(st.mutex);
  st.files[id] = std::move(file);
}

std::string thumbnailPathOf(const std::string& id) { return "/api/v1/files/" + id + "/thumbnail"; }
std::string contentPathOf(const std::string& id) { return "/api/v1/files/" + id + "/content"; }

}  // namespace lk::fakes
