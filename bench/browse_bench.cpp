// The file browser paging in a large folder from an in-process fake NAS (open the
// drive, open the folder, then loadMoreCurrentFolder until the last page), against
// fetching and parsing the same pages with FilesRepository::list alone, in the same
// run. The ratio must stay flat from 10,000 to 100,000 entries: merging a page into
// what is loaded (ids, the order shown) costs the page, not the folder. Also reports
// how much the resident set grew while the browser held the whole folder.
#include <QCoreApplication>

#include <memory>
#include <mutex>
#include <string>

#include "bench_support.h"
#include "fake_nas_bench.h"
#include "features/files/drive_browse_cache.h"
#include "features/files/files_controller.h"
#include "features/files/files_encryption.h"
#include "features/files/files_repository.h"
#include "support/test_support.h"

namespace {

using namespace lk;
using nlohmann::json;

json entryJson(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "entry-%07d.jpg", i);
  return {{"id", "e" + std::to_string(i)},
          {"name", name},
          {"parent_id", "big"},
          {"is_dir", false},
          {"size_bytes", 1000 + i},
          {"updated_at", "2025-01-02T03:04:05Z"},
          {"mime_type", "image/jpeg"},
          {"version", 1}};
}

// A drive whose top folder holds one folder of `count` entries, generated per page.
void installLargeFolder(fakes::FakeNas& nas, int count) {
  const json top = {{"id", "top"}, {"name", ""}, {"is_dir", true}};
  const json big = {{"id", "big"}, {"name", "Big"}, {"parent_id", "top"}, {"is_dir", true}};
  nas.routeAuthed("GET", "/api/v1/files", [=](const fakes::HttpRequest& req, const std::string&) {
    const int offset = std::stoi(req.queryValue("offset").value_or("0"));
    const int limit = std::stoi(req.queryValue("limit").value_or("50"));
    json files = json::array();
    if (req.queryValue("parent") == "top" && offset == 0) files.push_back(big);
    if (req.queryValue("parent") == "big")
      for (int i = offset; i < count && i < offset + limit; ++i) files.push_back(entryJson(i));
    return fakes::HttpResponse::json(200, {{"files", files}});
  });
  nas.routeAuthed("GET", "/api/v1/files/{id}", [=](const fakes::HttpRequest& req, const std::string&) {
    const std::string id = req.params.at("id");
    if (id == "browse") return fakes::HttpResponse::json(200, {{"root", top}, {"files", json::array({big})}});
    if (id == "root") return fakes::HttpResponse::json(200, top);
    if (id == "big") return fakes::HttpResponse::json(200, big);
    return fakes::HttpResponse::apiError(404, "NOT_FOUND_FILE", "no such file");
  });
}

QCoro::Task<void> pageAll(FilesController& controller) {
  co_await controller.openDrive(std::nullopt, QStringLiteral("Home"));
  co_await controller.openFolder(QStringLiteral("big"));
  while (controller.state().folderHasMore) co_await controller.loadMoreCurrentFolder();
}

QCoro::Task<int> listAll(FilesRepository& repository) {
  int total = 0;
  for (int page = 0;; ++page) {
    FileListPage listed = co_await repository.list(QStringLiteral("big"), page);
    total += static_cast<int>(listed.files.size());
    if (!listed.hasMore) break;
  }
  co_return total;
}

void BM_PagingInALargeFolderVersusListAlone(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  lk::bench::SignedInNas fake([count](fakes::FakeNas& nas) { installLargeFolder(nas, count); });
  const std::shared_ptr<HttpClient>& client = fake.client;
  QtTimerSource& timers = fake.timers;
  auto repository = std::make_shared<FilesRepository>(
      [client] { return client; },
      [](const std::optional<QString>&) -> Uploader& { throw std::logic_error("no uploads here"); }, timers);
  DriveBrowseCache cache(timers);
  LockedFilesEncryption encryption;
  double rssGrowthMiB = 0;
  qsizetype shown = 0;

  lk::bench::reportRatio(
      state,
      [&] {
        const double before = lk::bench::statusKb("VmRSS");
        FilesController controller({.repository = [repository] { return repository; },
                                    .cache = &cache,
                                    .encryption = &encryption,
                                    .activeDeviceId = [] { return std::optional<QString>(QStringLiteral("nas")); },
                                    .timers = &timers});
        test::runTask(pageAll(controller), 600'000);
        shown = controller.visibleEntries().size();
        rssGrowthMiB = std::max(rssGrowthMiB, (lk::bench::statusKb("VmRSS") - before) / 1024.0);
        cache.clear();
      },
      [&] { benchmark::DoNotOptimize(test::runTask(listAll(*repository), 600'000)); });
  state.counters["entries_shown"] = static_cast<double>(shown);
  state.counters["rss_growth_mib"] = rssGrowthMiB;
  state.counters["peak_rss_mib"] = lk::bench::statusKb("VmHWM") / 1024.0;
  if (shown != count) state.SkipWithError("not every entry was shown");
}
BENCHMARK(BM_PagingInALargeFolderVersusListAlone)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
