/*
 * Serves one authenticated GET route from canned replies held per user. setPoolFiles stores the
 * JSON as text, and the handler looks it up on each request, so a reply can be changed after the
 * route is installed.
 */
#include "fakes/pool_files_routes.h"

#include "fakes/fake_nas.h"

namespace lk::fakes {
namespace {

struct PoolFilesInstalled {
  std::mutex mutex;
  bool done = false;
};

}  // namespace

PoolFilesNasState& poolFilesState(FakeNas& nas) { return nas.extension<PoolFilesNasState>(); }

void setPoolFiles(FakeNas& nas, const std::string& userId, const nlohmann::json& reply) {
  PoolFilesNasState& st = poolFilesState(nas);
  std::lock_guard lock(st.mutex);
  st.replies[userId] = reply.dump();
}

void installPoolFilesRoutes(FakeNas& nas) {
  PoolFilesInstalled& installed = nas.extension<PoolFilesInstalled>();
  std::lock_guard lock(installed.mutex);
  // The flag lives apart from the replies, under its own mutex, and stops a repeated call from
  // adding the route twice.
  if (installed.done) return;
  installed.done = true;
  nas.routeAuthed("GET", kPoolFilesPath, [&nas](const HttpRequest&, const std::string& userId) {
    PoolFilesNasState& st = poolFilesState(nas);
    std::lock_guard stLock(st.mutex);
    auto it = st.replies.find(userId);
    if (it == st.replies.end())
      return HttpResponse::json(200, {{"items", nlohmann::json::array()}, {"totalFiles", 0}, {"truncated", false}});
    return HttpResponse::text(200, it->second, "application/json");
  });
}

}  // namespace lk::fakes
