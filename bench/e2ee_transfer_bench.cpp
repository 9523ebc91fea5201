// A 2 GiB encrypted upload and download (sealed through a temporary file, unsealed
// into the target) against the plain upload and download of the same local file to
// the same fake-nas process, in one run: "time_ratio" = encrypted / plain time, and
// "rss_ratio" = the peak RSS growth of the encrypted round trip / the plain one's
// (peaks reset between the two through /proc/self/clear_refs). LARKSPEN_BENCH_MIB
// sets another size.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench_support.h"
#include "features/e2ee/e2ee_process_test_fixture.h"
#include "features/files/save/save_to_device.h"

namespace {

using namespace lk;

constexpr qint64 kMiB = 1024 * 1024;

// An unset, non-numeric, zero or negative value falls back to 2048 MiB. The arithmetic is 64-bit
// because 2048 * 1,048,576 = 2,147,483,648 is already one more than a 32-bit int can hold.
qint64 fileBytes() {
  const qint64 mib = qEnvironmentVariableIntValue("LARKSPEN_BENCH_MIB");
  return (mib > 0 ? mib : 2048) * kMiB;
}

bool writePatternFile(const QString& path, qint64 size) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray chunk(4 * kMiB, Qt::Uninitialized);
  for (qint64 at = 0; at < size; at += chunk.size()) {
    // The last piece is cut to what remains: 10 MiB is written as 4, 4 and 2 MiB. The file offset
    // goes to fillPattern along with the length.
    const qint64 n = std::min<qint64>(chunk.size(), size - at);
    test::fillPattern(chunk.data(), at, n);
    if (file.write(chunk.constData(), n) != n) return false;
  }
  return true;
}

// The peak RSS so far, reset to the current RSS first when asked.
double peakKb() { return lk::bench::statusKb("VmHWM"); }
// On Linux, writing 5 to clear_refs lowers VmHWM to the current resident size. Without it the
// second measurement would start from the first one's peak and show growth only beyond that.
void resetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

struct Measured {
  double seconds = 0;
  double peakGrowthKb = 0;
};

// The order matters: reset the peak, read the baseline, then start the clock. Memory already
// resident counts towards the baseline, so what the plain run leaves behind is not charged to the
// encrypted one. The growth is held at 0 or above.
template <typename F>
Measured measure(F run) {
  resetPeak();
  const double before = peakKb();
  QElapsedTimer clock;
  clock.start();
  run();
  return {static_cast<double>(clock.nsecsElapsed()) / 1e9, std::max(0.0, peakKb() - before)};
}

void BM_EncryptedRoundTripVersusPlain(benchmark::State& state) {
  if (test::kSanitizedBuild) {
    state.SkipWithError("not measured under AddressSanitizer");
    return;
  }
  test::FakeNasProcess nas(QStringLiteral(LK_FAKE_NAS_BINARY), QStringLiteral("127.0.216.10"));
  if (!nas.ready()) {
    state.SkipWithError("fake-nas did not start");
    return;
  }
  test::TempDir dir;
  const qint64 size = fileBytes();
  const QString local = dir.file(QStringLiteral("local.bin"));
  const QString sealedFolder = dir.file(QStringLiteral("sealed"));
  const QString out = dir.file(QStringLiteral("out"));
  // Both folders and the source file must exist before the transfers start; the upload sources
  // below are dereferenced without a check and rely on this.
  if (!writePatternFile(local, size) || !QDir().mkpath(sealedFolder) || !QDir().mkpath(out)) {
    state.SkipWithError("cannot write the local file");
    return;
  }
  // Declared after the server process and the temporary folder, so it is destroyed before either
  // of them.
  e2ee_test::E2eeOverProcess e2ee(nas, sealedFolder);
  FilesRepository* files = &e2ee.files();
  Uploader& uploader = e2ee.uploader();
  const FileEntry root = e2ee.root();
  const FileEntry vault = e2ee.vault();
  // The callback reaches the repository through a local of this function, so the service must not
  // outlive it.
  DownloadService downloads([&](QString id, std::optional<QString> nasId) {
    return files->download(std::move(id), std::nullopt, std::move(nasId));
  });

  int run = 0;
  Measured plain, encrypted;
  for (auto _ : state) {
    // The counter goes into the idempotency keys and file names, so that a further iteration is a
    // new upload and not a repeat of the earlier one.
    ++run;
    plain = measure([&] {
      UploadRequest request;
      request.idempotencyKey = QStringLiteral("up:bench-plain-") + QString::number(run);
      request.fileName = QStringLiteral("plain-") + QString::number(run);
      request.parentId = root.id;
      const FileEntry up = test::runTask(uploader.upload(request, *UploadSource::fromFile(local)), 1'200'000);
      const QString saved = test::runTask(downloads.saveToDevice(up, out), 1'200'000);
      // Deleting the saved copy frees its disk space before the encrypted run. The encrypted side
      // deletes its target too, so both times include one removal.
      QFile::remove(saved);
    });
    encrypted = measure([&] {
      EncryptedUploadRequest request;
      request.folder = vault;
      request.idempotencyKey = QStringLiteral("up:e2ee:bench-") + QString::number(run);
      request.isCancelled = [] { return false; };
      request.fileName = QStringLiteral("sealed-") + QString::number(run);
      request.source = *UploadSource::fromFile(local);
      const FileEntry up = test::runTask(e2ee.flows().uploadEncrypted(request), 1'200'000);
      // The fixed name can be reused because the file is removed at the end of each run.
      const QString target = out + QStringLiteral("/decrypted.bin");
      test::runTask(e2ee.flows().downloadAndDecryptToFile(up, std::nullopt, target), 1'200'000);
      QFile::remove(target);
    });
  }
  // Each iteration overwrites both results, so the counters show the last one. For example, 12 s
  // encrypted against 8 s plain gives 1.5.
  state.counters["time_ratio"] = plain.seconds > 0 ? encrypted.seconds / plain.seconds : 0;
  state.counters["rss_ratio"] = plain.peakGrowthKb > 0 ? encrypted.peakGrowthKb / plain.peakGrowthKb : 0;
  state.counters["plain_s"] = plain.seconds;
  state.counters["encrypted_s"] = encrypted.seconds;
  state.counters["plain_peak_growth_mib"] = plain.peakGrowthKb / 1024;
  state.counters["encrypted_peak_growth_mib"] = encrypted.peakGrowthKb / 1024;
}
BENCHMARK(BM_EncryptedRoundTripVersusPlain)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
