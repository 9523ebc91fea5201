// The application's resident memory on the fakes: the root page alone, then signed in
// (through the test sign-in) on the files page, on the media screen, after leaving it,
// after the image carousel was opened and left (once, then six times), and with a
// folder of 100,000 entries listed; each beside the root page's figure, measured in
// the same process. The fake NAS runs inside this process, so its own
// copy of the listed entries counts too. "after_trim" is the same moment once the
// allocator gave back what was freed (what the application still holds).
#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <malloc.h>

#include <clocale>
#include <functional>
#include <memory>
#include <string>

#include "app/app_graph.h"
#include "app/router/app_routes.h"
#include "app/router/router.h"
#include "features/files/files_controller.h"
#include "features/files/files_module.h"
#include "features/open/open_module.h"
#include "features/viewer/viewer_scope.h"
#include "bench_support.h"
#include "fakes/data_plane_routes.h"
#include "fakes/demo_files.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/media_routes.h"
#include "module/page_test_fixture.h"
#include "support/test_env.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace {

using namespace lk;
namespace fk = lk::fakes;

constexpr int kFolderEntries = 100'000;

double rssMb() { return lk::bench::statusKb("VmRSS") / 1024.0; }

double trimmedRssMb() {
  ::malloc_trim(0);
  return rssMb();
}

void BM_ResidentMemoryOfThePages(benchmark::State& state) {
  test::keepLarkspenModule();
  for (auto _ : state) {
    QTemporaryDir dir;
    auto timers = std::make_shared<test::VirtualTimerSource>();
    ChannelMessenger messenger;
    MethodChannel host(QStringLiteral("larkspen/incoming"), ChannelMessenger::host, &messenger);
    fk::FakeNas::Options options;
    options.deviceId = "nas-home-1";
    fk::FakeNas nas(options);
    fk::installFileApiRoutes(nas);
    fk::installMediaRoutes(nas);
    fk::installDataPlaneRoutes(nas);
    fk::seedDemoFiles(nas);
    test::KitHarness harness(1);
    AppGraph* graph = test::providePageGraph(harness.engine(), test::pageOverrides(timers, &messenger, dir.path()));
    auto* view = qobject_cast<QQuickItem*>(harness.loadKit(test::kShellRouterView, 1280, 800));
    if (!view) {
      state.SkipWithError(harness.lastError().toStdString().c_str());
      return;
    }
    const auto settle = [&] {
      for (int i = 0; i < 20; ++i) {
        test::drainEvents();
        timers->advance(50);
        harness.frame();
      }
    };
    settle();
    const double root = rssMb();

    test::signInOnLanWithNothingPending(*graph, nas, *timers, host);
    graph->router().go(QStringLiteral("/files"));
    settle();
    const double signedIn = rssMb();

    graph->router().go(QStringLiteral("/media"));
    settle();
    const double media = rssMb();

    graph->router().go(QStringLiteral("/files"));
    settle();
    harness.engine().collectGarbage();
    settle();
    const double left = rssMb();
    const double leftTrimmed = trimmedRssMb();

    // The image carousel over the demo photos, opened and left once, then five times
    // more: what a visit keeps shows as growth between the two figures.
    QList<FileEntry> photos;
    for (const char* id : {"demo-lake", "demo-forest", "demo-sunset"}) {
      FileEntry photo;
      photo.id = QString::fromLatin1(id);
      photo.name = photo.id + QStringLiteral(".png");
      photo.mimeType = QStringLiteral("image/png");
      photos << photo;
    }
    int picturesShown = 0;
    const auto visitCarousel = [&] {
      for (int page = 0; page < photos.size(); ++page) {
        graph->open().viewerScope().set(photos, page);
        graph->router().push(AppRoutes::mediaViewerPath(photos[page].id));
        settle();
        QQuickItem* image = test::visibleItemNamed(harness.window(), QStringLiteral("carouselImage"));
        if (image && image->property("status").toInt() == 1) ++picturesShown;  // Ready
        graph->router().pop();
        settle();
      }
      harness.engine().collectGarbage();
      settle();
    };
    visitCarousel();
    const double leftCarouselOnce = trimmedRssMb();
    for (int i = 0; i < 5; ++i) visitCarousel();
    const double leftCarouselSixTimes = trimmedRssMb();

    fk::FakeEntry folder;
    folder.id = "big-folder";
    folder.name = "Big";
    folder.parentId = fk::kDefaultRootId;
    folder.isDir = true;
    fk::putEntry(nas, folder);
    for (int i = 0; i < kFolderEntries; ++i) {
      fk::FakeEntry file;
      file.id = "f" + std::to_string(i);
      file.name = "file-" + std::to_string(i) + ".txt";
      file.parentId = folder.id;
      file.sizeBytes = 1000 + i;
      file.mimeType = "text/plain";
      fk::putEntry(nas, file);
    }
    const double withFakeEntries = rssMb();
    graph->router().go(AppRoutes::filesFolderPath(QStringLiteral("big-folder")));
    test::waitUntil([&] {
      settle();
      return graph->router().location().startsWith(QStringLiteral("/files/folder"));
    });
    // Listed whole, as scrolling to its end would: page after page.
    FilesController& files = graph->files().filesController();
    test::waitUntil([&] {
      settle();
      return !files.state().entries.isEmpty();
    });
    for (int page = 0; page < kFolderEntries && files.state().entries.size() < kFolderEntries; ++page) {
      const qsizetype before = files.state().entries.size();
      test::runTaskVirtual(files.loadMoreCurrentFolder(), *timers);
      if (files.state().entries.size() == before) break;
    }
    settle();
    const double listed = rssMb();
    const double listedTrimmed = trimmedRssMb();
    state.counters["entries_listed"] = static_cast<double>(files.state().entries.size());

    state.counters["root_mb"] = root;
    state.counters["signed_in_mb"] = signedIn;
    state.counters["media_mb"] = media;
    state.counters["left_media_mb"] = left;
    state.counters["left_media_after_trim_mb"] = leftTrimmed;
    state.counters["carousel_pictures_shown"] = picturesShown;
    state.counters["left_carousel_once_after_trim_mb"] = leftCarouselOnce;
    state.counters["left_carousel_6x_minus_once_mb"] = leftCarouselSixTimes - leftCarouselOnce;
    state.counters["fake_100k_entries_mb"] = withFakeEntries - leftTrimmed;
    state.counters["folder_100k_listed_mb"] = listed;
    state.counters["folder_100k_listed_after_trim_mb"] = listedTrimmed;
    state.counters["signed_in_vs_root"] = root > 0 ? signedIn / root : 0;
    state.counters["left_minus_signed_in_mb"] = left - signedIn;
  }
}
BENCHMARK(BM_ResidentMemoryOfThePages)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  lk::test::setTestEnvironment();
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
