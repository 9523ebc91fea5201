/*
 * Enrols two demo folders for sync and stores a ready-made status answer for each, so no sync has
 * to run. Both answers describe a run of five minutes that ended two hours before the seeding, and
 * differ in status and conflict count. The times are stored as text, so they do not move on while
 * the process runs.
 */
#include "fakes/tool/demo_sync.h"

#include <chrono>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_nas.h"
#include "fakes/sync_routes.h"

namespace lk::fakes {
namespace {

// UTC "YYYY-MM-DDTHH:MM:SSZ", minutesAgo before now.
std::string isoMinutesAgo(int minutesAgo) {
  const auto at = std::chrono::system_clock::now() - std::chrono::minutes(minutesAgo);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

void seedDemoSync(FakeNas& nas) {
  SyncRouteState& state = syncRouteState(nas);
  std::lock_guard lock(state.mutex);
  // The first folder's id stands for the whole seeding, as both folders and answers are written
  // under this one lock. A second call leaves the first call's times in place.
  for (const FakeSyncFolder& folder : state.folders)
    if (folder.id == "demo-sync-documents") return;
  state.folders.push_back({"demo-sync-documents", "demo-documents", true});
  state.folders.push_back({"demo-sync-photos", "demo-photos", true});
  const auto answer = [](const char* id, const char* fileId, const char* status, int conflicts) {
    return nlohmann::json{{"folder", {{"id", id}, {"file_id", fileId}, {"enabled", true}}},
                          {"last_run",
                           {{"started_at", isoMinutesAgo(125)},
                            {"finished_at", isoMinutesAgo(120)},
                            {"status", status},
                            {"conflicts", conflicts}}}};
  };
  // The key and the ids inside the answer repeat those of the folder rows above; keep them in
  // step.
  state.statusAnswers["demo-sync-documents"] = answer("demo-sync-documents", "demo-documents", "ok", 0);
  state.statusAnswers["demo-sync-photos"] = answer("demo-sync-photos", "demo-photos", "conflict", 1);
}

}  // namespace lk::fakes
