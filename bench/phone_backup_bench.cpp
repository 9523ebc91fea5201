// The asset source's checksum of a 1 GiB part, streamed from a file through the photo
// library in chunks on a worker thread, against OpenSSL's own single-core SHA-256 of
// the same file (`openssl dgst -sha256`, the speed of the application's one SHA-256).
// Goal: within 1.2x; the peak memory growth stays near one chunk.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "bench_support.h"
#include "core/device/memory_photo_library.h"
#include "features/phone_backup/photo_library_asset_source.h"
#include "support/test_support.h"

namespace {

constexpr qint64 kPartBytes = qint64(1) << 30;

bool writePart(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray piece(1 << 20, Qt::Uninitialized);
  for (qint64 at = 0; at < kPartBytes; at += piece.size()) {
    for (qsizetype i = 0; i < piece.size(); i += 8) piece[i] = static_cast<char>(((at + i) * 2654435761u) >> 24);
    if (file.write(piece) != piece.size()) return false;
  }
  return true;
}

void BM_PartChecksumVersusOpensslDgst(benchmark::State& state) {
  // /tmp, not the build tree: the disk is small; removed at the end.
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lk-phone-backup-bench-XXXXXX"));
  const QString path = QDir(dir.path()).filePath(QStringLiteral("part.mov"));
  if (!dir.isValid() || !writePart(path)) {
    state.SkipWithError("could not write the part");
    return;
  }
  auto library = std::make_shared<lk::MemoryPhotoLibrary>();
  lk::MemoryPhotoLibrary::Entry entry;
  entry.asset = {QStringLiteral("video"), lk::PhotoAssetType::video, 0, 0, QStringLiteral("part.mov"), QString()};
  entry.filePath = path;
  library->addAsset(entry);
  lk::MemoryPhotoLibrary::Entry warm;
  warm.asset = {QStringLiteral("warm"), lk::PhotoAssetType::video, 0, 0, QStringLiteral("warm.mov"), QString()};
  warm.bytes = QByteArray(4 << 20, 'w');
  library->addAsset(warm);
  lk::PhotoLibraryAssetSource source(library);
  // The worker thread, its allocator arena and libcrypto exist before the baseline is
  // taken: the growth measured is what the part's size adds.
  lk::test::runTask(source.checksum(QStringLiteral("warm"), lk::BackupPartKind::video));

  QString ours;
  QString reference;
  const double hwmBefore = lk::bench::statusKb("VmHWM");
  lk::bench::reportRatio(
      state,
      [&] { ours = lk::test::runTask(source.checksum(QStringLiteral("video"), lk::BackupPartKind::video), 120000); },
      [&] {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
        openssl.waitForFinished(120000);
        reference = QString::fromLatin1(openssl.readAllStandardOutput().trimmed().split(' ').last());
      });
  state.counters["peak_growth_kib"] = lk::bench::statusKb("VmHWM") - hwmBefore;
  state.counters["chunk_kib"] = static_cast<double>(lk::PhotoLibraryAssetSource::kChunkBytes) / 1024.0;
  state.counters["ours_mib_s"] = 1024.0 / (state.counters["ours_us"] / 1e6);
  state.counters["openssl_mib_s"] = 1024.0 / (state.counters["reference_us"] / 1e6);
  if (ours != reference) state.SkipWithError("the digests differ");
}
BENCHMARK(BM_PartChecksumVersusOpensslDgst)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
