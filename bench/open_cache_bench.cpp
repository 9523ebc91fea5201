// A 512 MiB PDF fetched into the open cache from a fake-nas process, against a bare
// streamed QNetworkAccessManager download of the same bytes to a file. Each download
// runs in a fresh child process of this program, so that each one's peak resident
// memory (getrusage) starts from the same small base. Reports throughput and peak
// growth of ours as ratios to the bare download (lower time and growth are better).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "fake_nas_bench.h"
#include "features/files/files_repository.h"
#include "features/open/cache/open_cache_service.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"

namespace {

using namespace lk;

constexpr qint64 kMiB = 1024LL * 1024;
constexpr qint64 kSize = 512 * kMiB;
constexpr char kFileId[] = "bigpdf";

struct Measured {
  double seconds = 0;
  qint64 growthBytes = 0;
  bool ok = false;
};

QCoro::Task<QString> rootTask(QString root) { co_return root; }

// Ours: the open cache service through the files repository.
Measured fetchIntoCache(const std::string& baseUrl, const std::string& token, const QString& dir) {
  QtTimerSource timers;
  auto client = test::nasTestClient(baseUrl, token, timers);
  auto repo = std::make_shared<FilesRepository>(
      [&] { return client; },
      [](const std::optional<QString>&) -> Uploader& { throw std::logic_error("no uploads here"); }, timers);
  const QString root = dir + QStringLiteral("/open-cache");
  OpenCacheService cache([root] { return rootTask(root); },
                         [repo](QString id, std::optional<QString> nasId) {
                           return repo->download(std::move(id), std::nullopt, std::move(nasId));
                         },
                         dir, timers);
  FileEntry entry;
  entry.id = QString::fromLatin1(kFileId);
  entry.sizeBytes = kSize;
  entry.checksum = QStringLiteral("bench");
  Measured out;
  const qint64 before = test::peakRssBytes();
  QElapsedTimer clock;
  clock.start();
  const QString path = test::runTask(cache.fetch(entry, {}), 600'000);
  out.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  out.growthBytes = test::peakRssBytes() - before;
  out.ok = QFileInfo(path).size() == kSize;
  client->close();
  return out;
}

// The reference: each arriving piece appended to a file.
Measured bareDownload(const std::string& baseUrl, const std::string& token, const QString& dir) {
  const bench::BareDownload bare =
      bench::bareStreamedDownload(baseUrl, token, kFileId, dir + QStringLiteral("/bare.pdf"), kSize);
  Measured out;
  out.seconds = bare.seconds;
  out.growthBytes = bare.growthBytes;
  out.ok = bare.ok;
  return out;
}

// One download in a child process: "<seconds> <growth bytes>".
Measured inChild(const QString& mode, const std::string& baseUrl, const std::string& token) {
  Measured out;
  const QList<QByteArray> fields = bench::childRunFields(mode, baseUrl, token, 600'000);
  if (fields.size() != 2) return out;
  out.seconds = fields[0].toDouble();
  out.growthBytes = fields[1].toLongLong();
  out.ok = out.seconds > 0;
  return out;
}

void BM_OpenCacheFetch512MiB(benchmark::State& state) {
  const auto nas = lk::bench::fakeNasWithPdf(state, QStringLiteral(LK_FAKE_NAS_BINARY), QStringLiteral("127.0.216.4"),
                                             kFileId, kSize);
  if (!nas) return;
  Measured ours;
  Measured bare;
  for (auto _ : state) {
    bare = inChild(QStringLiteral("bare"), nas->baseUrl(), nas->accessToken());
    ours = inChild(QStringLiteral("ours"), nas->baseUrl(), nas->accessToken());
  }
  if (!ours.ok || !bare.ok) {
    state.SkipWithError("a download failed");
    return;
  }
  state.counters["ours_mib_s"] = static_cast<double>(kSize) / kMiB / ours.seconds;
  state.counters["bare_mib_s"] = static_cast<double>(kSize) / kMiB / bare.seconds;
  // Throughput of ours over the bare one's (1 = as fast).
  state.counters["throughput_ratio"] = bare.seconds / ours.seconds;
  state.counters["ours_growth_mib"] = static_cast<double>(ours.growthBytes) / kMiB;
  state.counters["bare_growth_mib"] = static_cast<double>(bare.growthBytes) / kMiB;
  state.counters["growth_ratio"] =
      static_cast<double>(ours.growthBytes) / static_cast<double>(std::max<qint64>(bare.growthBytes, kMiB));
}

}  // namespace

BENCHMARK(BM_OpenCacheFetch512MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 6 && QByteArray(argv[1]) == "--child") {
    const QByteArray mode(argv[2]);
    const Measured m = mode == "ours" ? fetchIntoCache(argv[3], argv[4], QString::fromLocal8Bit(argv[5]))
                                      : bareDownload(argv[3], argv[4], QString::fromLocal8Bit(argv[5]));
    if (!m.ok) return 1;
    std::printf("%.6f %lld\n", m.seconds, static_cast<long long>(m.growthBytes));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
