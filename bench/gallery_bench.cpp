// The photo timeline paged in from an in-process fake NAS (build, then loadMore until
// the last page), each page appended to the day rows a lazy grid shows, against
// fetching and parsing the same pages with GalleryRepository::timeline alone (and
// holding them), in the same run. The time ratio must stay flat from 10,000 to 100,000
// items: appending a page and laying out its rows costs the page, not the timeline.
// Also reports the heap both sides hold with the whole timeline loaded, and their
// ratio (the grid keeps its own copy of the items, so about 2).
#include <malloc.h>

#include <memory>
#include <string>

#include "bench_support.h"
#include "fake_nas_bench.h"
#include "features/media/gallery/date_grid_model.h"
#include "features/media/gallery/gallery_controller.h"
#include "features/media/media_repositories.h"
#include "support/test_support.h"

namespace {

using namespace lk;
using nlohmann::json;

// A few photos a day, newest first, so pages cross days.
json itemJson(int i) {
  const int day = 28 - (i / 7) % 28;
  const int month = 12 - (i / 196) % 12;
  const int year = 2025 - i / 2352;
  char date[40];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT10:%02d:00Z", year, month, day, i % 60);
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%07d.JPG", i);
  return {{"file",
           {{"id", "p" + std::to_string(i)},
            {"name", name},
            {"mime_type", "image/jpeg"},
            {"size_bytes", 2'000'000 + i},
            {"updated_at", date}}},
          {"exif", {{"captured_at", date}}}};
}

// A timeline of `count` items generated per page; the cursor is the next offset.
void installLargeTimeline(fakes::FakeNas& nas, int count) {
  nas.routeAuthed("GET", "/api/v1/gallery/timeline", [=](const fakes::HttpRequest& req, const std::string&) {
    const int offset = std::stoi(req.queryValue("cursor").value_or("0"));
    const int limit = std::stoi(req.queryValue("limit").value_or("60"));
    json items = json::array();
    for (int i = offset; i < count && i < offset + limit; ++i) items.push_back(itemJson(i));
    const int next = offset + limit;
    return fakes::HttpResponse::json(200,
                                     {{"items", items}, {"next_cursor", next < count ? std::to_string(next) : ""}});
  });
}

// Bytes the heap hands out now, mapped blocks included (freed memory the allocator
// keeps is not counted).
double heapMiB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

QCoro::Task<void> pageAll(GalleryController& controller, DateGridModel& rows) {
  while (controller.data()->hasMore) {
    co_await controller.loadMore();
    rows.appendTimeline(controller.data()->items);
  }
}

QCoro::Task<qsizetype> fetchAll(std::shared_ptr<HttpClient> client, double before, double& heldMiB) {
  GalleryRepository repository(std::move(client));
  QList<MediaItem> held;
  std::optional<QString> cursor;
  do {
    GalleryTimelinePage page = co_await repository.timeline(cursor);
    held.append(std::move(page.items));
    cursor = std::move(page.nextCursor);
  } while (cursor);
  heldMiB = std::max(heldMiB, heapMiB() - before);
  co_return held.size();
}

void BM_TimelinePagingVersusFetchAlone(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  lk::bench::SignedInNas fake([count](fakes::FakeNas& nas) { installLargeTimeline(nas, count); });
  const std::shared_ptr<HttpClient>& client = fake.client;
  QtTimerSource& timers = fake.timers;
  double oursMiB = 0;
  double referenceMiB = 0;
  qsizetype shown = 0;
  qsizetype rows = 0;

  lk::bench::reportRatio(
      state,
      [&] {
        const double before = heapMiB();
        GalleryController controller([client] { return client; }, [] { return std::optional<QString>(); }, nullptr,
                                     timers);
        DateGridModel grid(&timers);
        controller.build();
        test::waitUntil([&] { return controller.holdsData(); }, 60'000);
        grid.setTimeline(controller.data()->items);
        test::runTask(pageAll(controller, grid), 600'000);
        shown = grid.itemCount();
        rows = grid.rowCount();
        oursMiB = std::max(oursMiB, heapMiB() - before);
      },
      [&] {
        const double before = heapMiB();
        benchmark::DoNotOptimize(test::runTask(fetchAll(client, before, referenceMiB), 600'000));
      });
  state.counters["items_shown"] = static_cast<double>(shown);
  state.counters["grid_rows"] = static_cast<double>(rows);
  state.counters["held_mib"] = oursMiB;
  state.counters["reference_held_mib"] = referenceMiB;
  state.counters["memory_ratio"] = referenceMiB > 0 ? oursMiB / referenceMiB : 0;
  state.counters["peak_rss_mib"] = lk::bench::statusKb("VmHWM") / 1024.0;
  if (shown != count) state.SkipWithError("not every item was shown");
}
BENCHMARK(BM_TimelinePagingVersusFetchAlone)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
