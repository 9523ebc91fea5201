// A 1 GiB pinned file cached by an offline pass from a fake-nas process (the root
// probe, the pin's entry, the download hashed as it arrives and checked against the
// NAS checksum, the index written), against the sum of a bare streamed
// QNetworkAccessManager download of the same bytes to a file and OpenSSL's
// single-core SHA-256 of that file (`openssl dgst -sha256`). Each run goes in a fresh
// child process of this program, so that each one's peak resident memory (getrusage)
// starts from the same small base. Goals: the pass within 1.2x of that sum; its peak
// growth as a ratio to the bare download's is reported.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "core/utils/sha256.h"
#include "fake_nas_bench.h"
#include "fakes/file_routes.h"
#include "fakes/qt_fetch.h"
#include "features/files/files_repository.h"
#include "features/offline/offline_cache_service.h"
#include "features/offline/offline_paths.h"
#include "features/offline/offline_store.h"
#include "features/offline/offline_sync.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/upload_process.h"

namespace {

using namespace lk;

constexpr qint64 kMiB = 1024LL * 1024;
constexpr qint64 kSize = 1024 * kMiB;
constexpr char kFileId[] = "pinned";

struct Measured {
  double seconds = 0;
  double hashSeconds = 0;  // the bare run: openssl dgst of its file
  qint64 growthBytes = 0;
  bool ok = false;
};

QCoro::Task<QString> rootTask(QString root) { co_return root; }
QCoro::Task<UploadQueueResult> nothingEdited(bool) { co_return UploadQueueResult(); }

// Ours: one offline pass over a pin of the file.
Measured cachePinned(const std::string& baseUrl, const std::string& token, const QString& dir) {
  QtTimerSource timers;
  auto client = test::nasTestClient(baseUrl, token, timers);
  auto repo = std::make_shared<FilesRepository>(
      [&] { return client; },
      [](const std::optional<QString>&) -> Uploader& { throw std::logic_error("no uploads here"); }, timers);
  const QString root = dir + QStringLiteral("/larkspen-users/u-bench");
  FileOfflineStore store([root] { return rootTask(root); }, timers, [](const QString&) {});
  test::runTask(store.putPin(OfflinePin{QString::fromLatin1(kFileId), false, QString(), CardTime(timers.now())}));
  OfflineCacheService::Deps cacheDeps;
  cacheDeps.store = &store;
  cacheDeps.download = [repo](QString id) { return repo->download(std::move(id)); };
  cacheDeps.nasKey = offlineNasDeviceIdFromUrl(QString::fromStdString(baseUrl));
  cacheDeps.root = [root] { return rootTask(root); };
  cacheDeps.guardRoot = dir;
  cacheDeps.clock = &timers;
  OfflinePassDeps deps;
  deps.store = &store;
  deps.cache = std::make_shared<OfflineCacheService>(std::move(cacheDeps));
  deps.files = repo;
  deps.settings.budgetBytes = 2 * kSize;
  deps.drain = [](bool manual) { return nothingEdited(manual); };
  Measured out;
  const qint64 before = test::peakRssBytes();
  QElapsedTimer clock;
  clock.start();
  test::runTask(runOfflineSync(std::move(deps)), 900'000);
  out.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  out.growthBytes = test::peakRssBytes() - before;
  const std::optional<OfflineEntry> row = test::runTask(store.entry(QString::fromLatin1(kFileId)));
  out.ok =
      row && row->state == OfflineEntryState::cached && row->localPath && QFileInfo(*row->localPath).size() == kSize;
  client->close();
  return out;
}

// The reference: each arriving piece appended to a file, then OpenSSL's SHA-256 of it.
Measured bareDownload(const std::string& baseUrl, const std::string& token, const QString& dir) {
  const QString path = dir + QStringLiteral("/bare.bin");
  const bench::BareDownload bare = bench::bareStreamedDownload(baseUrl, token, kFileId, path, kSize);
  Measured out;
  out.seconds = bare.seconds;
  out.growthBytes = bare.growthBytes;
  const bool whole = bare.ok;
  QProcess openssl;
  QElapsedTimer clock;
  clock.start();
  openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
  const bool hashed = openssl.waitForFinished(600'000) && openssl.exitCode() == 0;
  out.hashSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  out.ok = whole && hashed;
  return out;
}

// One run in a child process: "<seconds> <hash seconds> <growth bytes>".
Measured inChild(const QString& mode, const std::string& baseUrl, const std::string& token) {
  Measured out;
  const QList<QByteArray> fields = bench::childRunFields(mode, baseUrl, token, 900'000);
  if (fields.size() != 3) return out;
  out.seconds = fields[0].toDouble();
  out.hashSeconds = fields[1].toDouble();
  out.growthBytes = fields[2].toLongLong();
  out.ok = out.seconds > 0;
  return out;
}

// The generated content's SHA-256, as the NAS's index holds it.
QString generatedChecksum() {
  Sha256 hash;
  QByteArray piece(static_cast<qsizetype>(kMiB), Qt::Uninitialized);
  for (qint64 at = 0; at < kSize; at += kMiB) {
    for (qint64 i = 0; i < kMiB; ++i) piece[static_cast<qsizetype>(i)] = fakes::generatedByte(at + i);
    hash.addData(piece);
  }
  return QString::fromLatin1(hash.hexResult());
}

void BM_OfflinePassCachesOneGibibyte(benchmark::State& state) {
  if (test::kSanitizedBuild) {
    state.SkipWithError("not measured under AddressSanitizer");
    return;
  }
  test::FakeNasProcess nas(QStringLiteral(LK_FAKE_NAS_BINARY), QStringLiteral("127.0.216.6"));
  if (!nas.ready()) {
    state.SkipWithError("fake-nas did not start");
    return;
  }
  {
    QNetworkAccessManager nam;
    const QByteArray body = QByteArray(R"({"id":")") + kFileId + R"(","size_bytes":)" + QByteArray::number(kSize) +
                            R"(,"checksum":")" + generatedChecksum().toLatin1() + "\"}";
    if (fakes::test::fetch(nam, nas.baseUrl() + "/__control/nas/files/generated", "POST", body).status != 200) {
      state.SkipWithError("fake-nas made no file");
      return;
    }
  }
  Measured ours;
  Measured bare;
  for (auto _ : state) {
    bare = inChild(QStringLiteral("bare"), nas.baseUrl(), nas.accessToken());
    ours = inChild(QStringLiteral("ours"), nas.baseUrl(), nas.accessToken());
  }
  if (!ours.ok || !bare.ok) {
    state.SkipWithError("a run failed");
    return;
  }
  const double reference = bare.seconds + bare.hashSeconds;
  state.counters["ours_s"] = ours.seconds;
  state.counters["bare_download_s"] = bare.seconds;
  state.counters["openssl_sha256_s"] = bare.hashSeconds;
  // Ours over the download plus the hash (goal: 1.2 or less).
  state.counters["time_ratio"] = ours.seconds / reference;
  state.counters["ours_growth_mib"] = static_cast<double>(ours.growthBytes) / kMiB;
  state.counters["bare_growth_mib"] = static_cast<double>(bare.growthBytes) / kMiB;
  state.counters["growth_ratio"] =
      static_cast<double>(ours.growthBytes) / static_cast<double>(std::max<qint64>(bare.growthBytes, kMiB));
  if (ours.seconds > 1.2 * reference) state.SkipWithError("the pass took more than 1.2x the download and hash");
}

}  // namespace

BENCHMARK(BM_OfflinePassCachesOneGibibyte)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 6 && QByteArray(argv[1]) == "--child") {
    const QByteArray mode(argv[2]);
    const Measured m = mode == "ours" ? cachePinned(argv[3], argv[4], QString::fromLocal8Bit(argv[5]))
                                      : bareDownload(argv[3], argv[4], QString::fromLocal8Bit(argv[5]));
    if (!m.ok) return 1;
    std::printf("%.6f %.6f %lld\n", m.seconds, m.hashSeconds, static_cast<long long>(m.growthBytes));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
