// A 1 GiB NAS file saved into a folder of this device: the download streams into the
// new file, so the peak resident memory grows by far less than the file (the goal:
// under 64 MiB). Reports the growth in MiB; fails the run above the goal.
#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <stdexcept>

#include "bench_support.h"
#include "fakes/qt_fetch.h"
#include "features/files/files_repository.h"
#include "features/files/save/save_to_device.h"
#include "support/nas_test_client.h"
#include "support/upload_process.h"

namespace {

using namespace lk;

constexpr qint64 kGiB = 1024LL * 1024 * 1024;
constexpr qint64 kMiB = 1024LL * 1024;

void BM_SaveOneGibibyte(benchmark::State& state) {
  test::FakeNasProcess nas(QStringLiteral(LK_FAKE_NAS_BINARY), QStringLiteral("127.0.216.3"));
  if (!nas.ready()) {
    state.SkipWithError("fake-nas did not start");
    return;
  }
  {
    QNetworkAccessManager nam;
    const auto made = fakes::test::fetch(nam, nas.baseUrl() + "/__control/nas/files/generated", "POST",
                                         QByteArray(R"({"id":"big","size_bytes":)") + QByteArray::number(kGiB) + "}");
    if (made.status != 200) {
      state.SkipWithError("fake-nas made no file");
      return;
    }
  }
  QtTimerSource timers;
  auto client = test::nasTestClient(nas.baseUrl(), nas.accessToken(), timers);
  auto repo = std::make_shared<FilesRepository>(
      [&] { return client; },
      [](const std::optional<QString>&) -> Uploader& { throw std::logic_error("no uploads here"); }, timers);
  DownloadService downloads([repo](QString id, std::optional<QString> nasId) {
    return repo->download(std::move(id), std::nullopt, std::move(nasId));
  });
  FileEntry entry;
  entry.id = QStringLiteral("big");
  entry.name = QStringLiteral("big.bin");
  qint64 growth = 0;
  for (auto _ : state) {
    QTemporaryDir folder;
    const qint64 before = test::peakRssBytes();
    const QString path = test::runTask(downloads.saveToDevice(entry, folder.path()), 600'000);
    growth = std::max(growth, test::peakRssBytes() - before);
    if (QFileInfo(path).size() != kGiB) state.SkipWithError("the saved file is not whole");
  }
  state.counters["peak_growth_mib"] = static_cast<double>(growth) / kMiB;
  if (growth >= 64 * kMiB) state.SkipWithError("peak memory grew by 64 MiB or more");
  client->close();
}

}  // namespace

BENCHMARK(BM_SaveOneGibibyte)->Iterations(1)->Unit(benchmark::kMillisecond);
