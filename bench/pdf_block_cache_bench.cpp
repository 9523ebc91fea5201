// A 100 MiB PDF read end to end through the PDF block cache from a fake-nas process:
// the background fill runs while a reader takes the document in 1 MiB reads, as a
// renderer would. The reference is one plain ranged download of the same bytes through
// the same files repository, in the same run. Reports the throughput ratio from the
// opening to the last byte read (1 = as fast as the plain download), and apart from it
// the time the close then takes to keep the whole copy (its data flushed to the disk).
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "fake_nas_bench.h"
#include "features/files/files_repository.h"
#include "features/open/cache/open_cache_service.h"
#include "features/pdf/cache/pdf_block_cache.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"

namespace {

using namespace lk;

constexpr qint64 kMiB = 1024LL * 1024;
constexpr qint64 kSize = 100 * kMiB;
constexpr char kFileId[] = "streampdf";

QCoro::Task<QString> rootTask(QString root) { co_return root; }

struct Setup {
  QtTimerSource timers;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<FilesRepository> repo;
};

std::unique_ptr<Setup> makeSetup(const std::string& baseUrl, const std::string& token) {
  auto setup = std::make_unique<Setup>();
  setup->client = test::nasTestClient(baseUrl, token, setup->timers);
  Setup* raw = setup.get();
  setup->repo = std::make_shared<FilesRepository>(
      [raw] { return raw->client; },
      [](const std::optional<QString>&) -> Uploader& { throw std::logic_error("no uploads here"); }, setup->timers);
  return setup;
}

FileEntry benchEntry(int run) {
  FileEntry entry;
  entry.id = QString::fromLatin1(kFileId);
  entry.name = QStringLiteral("stream.pdf");
  entry.sizeBytes = kSize;
  // A new version each run: nothing resumes from an earlier one.
  entry.checksum = QStringLiteral("bench-%1").arg(run);
  return entry;
}

struct CacheTimes {
  qint64 read = 0;
  double readSeconds = 0;
  double keepSeconds = 0;
};

// Ours: open, start the fill, read every MiB in order, close.
QCoro::Task<CacheTimes> readThroughCache(Setup* setup, QString dir, int run) {
  QElapsedTimer clock;
  clock.start();
  const QString root = dir + QStringLiteral("/open-cache");
  std::shared_ptr<FilesRepository> repo = setup->repo;
  auto service = std::make_shared<OpenCacheService>(
      [root] { return rootTask(root); },
      [repo](QString id, std::optional<QString> nasId) { return repo->download(std::move(id), std::nullopt, nasId); },
      dir, setup->timers);
  PdfBlockCache::Download download = [repo](QString id, QString range, std::optional<QString> nasId) {
    return repo->download(std::move(id), std::move(range), std::move(nasId));
  };
  auto opening = PdfBlockCache::open(service, benchEntry(run), download, std::nullopt, setup->timers,
                                     [](const QString&, const QString&, const QString&) {});
  std::shared_ptr<PdfBlockCache> cache = co_await std::move(opening);
  cache->startFill();
  qint64 read = 0;
  for (qint64 at = 0; at < kSize; at += kMiB) {
    auto reading = cache->read(at, kMiB);
    const QByteArray bytes = co_await std::move(reading);
    read += bytes.size();
  }
  CacheTimes times;
  times.read = read;
  times.readSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  clock.restart();
  auto filled = cache->fillEnded();
  co_await std::move(filled);
  auto closing = cache->close();
  co_await std::move(closing);
  times.keepSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  co_return times;
}

// The reference: the same bytes as one ranged answer, each piece taken and dropped.
QCoro::Task<qint64> plainRanged(Setup* setup) {
  const QString range = QStringLiteral("bytes=0-%1").arg(kSize - 1);
  auto asking = setup->repo->download(QString::fromLatin1(kFileId), range);
  std::unique_ptr<ChunkStream> stream = co_await std::move(asking);
  qint64 read = 0;
  for (;;) {
    auto pulling = stream->next();
    std::optional<QByteArray> piece = co_await std::move(pulling);
    if (!piece) break;
    read += piece->size();
  }
  co_return read;
}

void BM_PdfBlockCacheRead100MiB(benchmark::State& state) {
  const auto nas = lk::bench::fakeNasWithPdf(state, QStringLiteral(LK_FAKE_NAS_BINARY), QStringLiteral("127.0.216.5"),
                                             kFileId, kSize);
  if (!nas) return;
  auto setup = makeSetup(nas->baseUrl(), nas->accessToken());
  double oursSeconds = 0;
  double keepSeconds = 0;
  double plainSeconds = 0;
  int run = 0;
  for (auto _ : state) {
    QTemporaryDir dir;
    QElapsedTimer clock;
    clock.start();
    const qint64 plain = test::runTask(plainRanged(setup.get()), 600'000);
    plainSeconds += static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const CacheTimes ours = test::runTask(readThroughCache(setup.get(), dir.path(), ++run), 600'000);
    oursSeconds += ours.readSeconds;
    keepSeconds += ours.keepSeconds;
    if (plain != kSize || ours.read != kSize) {
      state.SkipWithError("a read came short");
      return;
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ours_mib_s"] = static_cast<double>(kSize) / kMiB / (oursSeconds / runs);
  state.counters["plain_mib_s"] = static_cast<double>(kSize) / kMiB / (plainSeconds / runs);
  state.counters["keep_ms"] = keepSeconds / runs * 1e3;
  // Throughput of the cache over the plain download's (1 = as fast).
  state.counters["throughput_ratio"] = oursSeconds > 0 ? plainSeconds / oursSeconds : 0;
  setup->client->close();
}

}  // namespace

BENCHMARK(BM_PdfBlockCacheRead100MiB)->Iterations(3)->Unit(benchmark::kMillisecond);
