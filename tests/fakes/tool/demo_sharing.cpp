/*
 * Fills a fake NAS with sharing data, then makes one album import appear to progress.
 * seedDemoSharing installs both sets of routes, finds the demo user, adds a second member, and
 * writes links, visit figures, folder shares and import jobs around those two users. Last, it
 * registers the import list route again with a handler that calls advance before it answers. No
 * timer or thread is involved: the job's stored progress moves when that list is read, by the time
 * passed since the seeding.
 */
#include "fakes/tool/demo_sharing.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/album_import_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"

namespace lk::fakes {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kRunningJob[] = "demo-import-1";
constexpr int64_t kRunningFiles = 24;
// The running job copies its files over this long, counted from the seeding.
constexpr std::chrono::seconds kRunningFor{40};

// A negative count gives a time in the past, as the created dates below use it.
std::string daysFromNow(int days) {
  return isoTimestamp(std::chrono::system_clock::now() + std::chrono::hours(24 * days));
}

// Takes the first admin or owner in the user list. Without one the id is empty and the links below
// would carry an empty owner, so that user must exist before the seeding.
std::string demoUserId(FakeNas& nas) {
  return nas.withState([](const NasState& s) {
    for (const NasUser& user : s.users)
      if (user.role == "admin" || user.role == "owner") return user.id;
    return std::string();
  });
}

// Byte figures follow from the file counts at 3,500,000 bytes each, so 24 files make 84,000,000.
// advance uses the same factor; change both together.
json importJob(const char* id, const char* name, const char* state, int64_t total, int64_t done) {
  return {{"id", id},
          {"album_name", name},
          {"source_host", "photos.example.test"},
          {"target_folder_id", "demo-photos"},
          {"target_folder_name", "Photos"},
          {"state", state},
          {"failure_reason", nullptr},
          {"files_total", total},
          {"files_done", done},
          {"files_failed", 0},
          {"files_refused", 0},
          {"files_unverified", 0},
          {"bytes_total", total * 3'500'000},
          {"bytes_done", done * 3'500'000},
          {"created_at", daysFromNow(0)}};
}

// The running job's progress by the time since the seeding, written into the list.
void advance(FakeNas& nas, Clock::time_point started) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  // Multiplying before dividing keeps the whole-number result exact enough: after 10 s it is 24 *
  // 10000 / 40000 = 6 files. The minimum holds it at 24 however late the list is read.
  const int64_t done = std::min<int64_t>(
      kRunningFiles, kRunningFiles * elapsed.count() / std::chrono::milliseconds(kRunningFor).count());
  json fields = {{"files_done", done}, {"bytes_done", done * 3'500'000}};
  if (done >= kRunningFiles) {
    fields["state"] = "done";
    fields["finished_at"] = isoTimestamp(std::chrono::system_clock::now());
  }
  AlbumImportState& st = albumImportState(nas);
  std::lock_guard lock(st.mutex);
  for (json& job : st.jobs) {
    // Once a job is "done" it no longer matches, so later reads leave its finished_at at the first
    // value. A job that has left "running" in some other way is not touched either.
    if (job.value("id", std::string()) != kRunningJob || job.value("state", std::string()) != "running") continue;
    job.update(fields);
  }
}

}  // namespace

void seedDemoSharing(FakeNas& nas) {
  installSharingRoutes(nas);
  installAlbumImportRoutes(nas);
  const std::string me = demoUserId(nas);
  const NasUser two = nas.addUser("member.two@larkspen.test", "Member Two", "member");

  FakePublicShare holiday;
  holiday.id = "demo-link-holiday";
  holiday.ownerId = me;
  holiday.fileId = "demo-holiday";
  holiday.fileName = "Holiday 2025";
  holiday.isDir = true;
  holiday.permission = "download";
  holiday.createdAt = daysFromNow(-12);
  addPublicShare(nas, holiday);
  FakePublicShare budget;
  budget.id = "demo-link-budget";
  budget.ownerId = me;
  budget.fileId = "demo-budget";
  budget.fileName = "Budget 2026.xlsx";
  // The count equals the limit, which makes this the link that is used up.
  budget.downloadLimit = 3;
  budget.downloadCount = 3;
  budget.createdAt = daysFromNow(-30);
  addPublicShare(nas, budget);
  FakePublicShare invitation;
  invitation.id = "demo-link-invitation";
  invitation.ownerId = me;
  invitation.fileId = "demo-invitation";
  invitation.fileName = "Invitation.pdf";
  invitation.expiresAt = daysFromNow(7);
  invitation.createdAt = daysFromNow(-1);
  addPublicShare(nas, invitation);

  {
    SharingState& st = sharingState(nas);
    std::lock_guard lock(st.mutex);
    json daily = json::array();
    // Runs from the oldest day to today. Six days ago gets 3 + 30 % 7 = 5 views and 6 % 3 = 0
    // downloads, and today gets 3 and 0. The first 10 characters of the timestamp are its date.
    for (int d = 6; d >= 0; --d)
      daily.push_back({{"day", daysFromNow(-d).substr(0, 10)}, {"views", 3 + (d * 5) % 7}, {"downloads", d % 3}});
    st.analytics[holiday.id] = {
        {"visits", 38},
        {"downloads", 11},
        {"unique_visitors", 14},
        {"unique_visitors_7d", 6},
        {"last_accessed_at", daysFromNow(0)},
        {"recent",
         {{{"kind", "download"}, {"created_at", daysFromNow(0)}}, {{"kind", "view"}, {"created_at", daysFromNow(-1)}}}},
        {"daily", daily},
        {"top_downloads", {{{"name", "Beach.jpg"}, {"downloads", 6}}, {{"name", "Sunset.jpg"}, {"downloads", 5}}}}};
    // The two rows swap the user ids, so one folder is shared in each direction.
    st.userShares.push_back(
        FakeUserShare{"demo-share-family", "demo-family", "Family", two.id, me, "edit", daysFromNow(-20)});
    st.userShares.push_back(
        FakeUserShare{"demo-share-recipes", "demo-recipes", "Recipes", me, two.id, "view", daysFromNow(-3)});
  }

  {
    AlbumImportState& st = albumImportState(nas);
    std::lock_guard lock(st.mutex);
    st.jobs.push_back(importJob(kRunningJob, "Summer wedding", "running", kRunningFiles, 0));
    st.jobs.push_back(importJob("demo-import-2", "Grandma's birthday", "needs_password", 0, 0));
    st.jobPasswords["demo-import-2"] = kDemoAlbumImportPassword;
  }
  // The list route again, moving the running job on before it answers.
  const Clock::time_point started = Clock::now();
  // The handler outlives this call, so it keeps its own copy of started but only a reference to
  // nas, which must live as long as the route can be called.
  nas.routeAuthed("GET", "/api/v1/album-imports", [&nas, started](const HttpRequest&, const std::string&) {
    // advance locks the same state mutex and releases it on return, so it has to run before the
    // lock below is taken.
    advance(nas, started);
    AlbumImportState& st = albumImportState(nas);
    std::lock_guard lock(st.mutex);
    return HttpResponse::json(200, {{"items", st.jobs}});
  });
}

}  // namespace lk::fakes
