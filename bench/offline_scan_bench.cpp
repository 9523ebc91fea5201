// scanAll over 10,000 cached copies of 64 KiB, as the offline layer checks them at
// every drain, against references measured in the same run:
// - the fast path (every copy unchanged and stamped in a later second than its last
//   write) against a plain stat() of the same files; goal: within 2x;
// - the hashing path (every copy stamped in the second of its last write, so each is
//   hashed again, found equal and re-stamped, and the index written once) against
//   `openssl dgst -sha256` of the same files, one process on one core; goal: within 1.3x.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <sys/stat.h>

#include <fcntl.h>

#include "bench_support.h"
#include "core/utils/sha256.h"
#include "features/offline/dirty_detector.h"
#include "features/offline/offline_store.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace {

constexpr int kFiles = 10000;
constexpr qsizetype kFileBytes = 64 * 1024;
// 2026-03-05T14:07:09.250 UTC: every copy's last write.
constexpr qint64 kMtimeMs = 1772719629250;

QCoro::Task<QString> rootAt(const QString* root) { co_return QString(*root); }

struct Corpus {
  lk::test::TempDir dir;
  QString root;
  QStringList paths;
  QList<lk::OfflineEntry> fastRows;
  QList<lk::OfflineEntry> hashRows;

  Corpus() {
    root = dir.file(QStringLiteral("user"));
    const QString folder = root + QStringLiteral("/offline/nas");
    QDir().mkpath(folder);
    QByteArray bytes(kFileBytes, Qt::Uninitialized);
    for (int i = 0; i < kFiles; ++i) {
      for (qsizetype b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>((b * 31 + i * 7) & 0xff);
      const QString path = folder + QStringLiteral("/f%1.bin").arg(i);
      QFile file(path);
      file.open(QIODevice::WriteOnly);
      file.write(bytes);
      file.close();
      timespec times[2];
      times[0].tv_sec = kMtimeMs / 1000;
      times[0].tv_nsec = (kMtimeMs % 1000) * 1000000;
      times[1] = times[0];
      ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
      paths << path;
      lk::OfflineEntry row;
      row.fileId = QStringLiteral("f%1").arg(i);
      row.name = row.fileId + QStringLiteral(".bin");
      row.parentId = QStringLiteral("root");
      row.sizeBytes = kFileBytes;
      row.state = lk::OfflineEntryState::cached;
      row.localPath = path;
      row.baseChecksum = QString::fromLatin1(lk::Sha256::hashHex(bytes));
      row.baseMtimeMs = kMtimeMs;
      row.baseSizeBytes = kFileBytes;
      row.baseVersion = 1;
      row.baseStampedAtMs = kMtimeMs + 5000;  // a later second: the fast path
      fastRows << row;
      row.baseStampedAtMs = kMtimeMs + 500;  // the same second: hashed again
      hashRows << row;
    }
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_ScanFastPathVersusStat(benchmark::State& state) {
  Corpus& c = corpus();
  lk::test::VirtualTimerSource clock;
  lk::FileOfflineStore store([&c] { return rootAt(&c.root); }, clock);
  lk::test::runTask(store.putEntries(c.fastRows));
  lk::test::runTask(store.flush());
  int edited = 0;
  lk::bench::reportRatio(
      state,
      [&] {
        lk::DirtyCheckDeps deps{&clock, {}};
        edited += static_cast<int>(lk::test::runTask(lk::scanAll(c.fastRows, store, deps)).size());
      },
      [&] {
        struct stat info {};
        for (const QString& path : c.paths) {
          ::stat(QFile::encodeName(path).constData(), &info);
          benchmark::DoNotOptimize(info.st_mtim);
        }
      });
  if (edited != 0 || store.unflushedChanges() != 0) state.SkipWithError("the fast path changed rows");
}
BENCHMARK(BM_ScanFastPathVersusStat)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ScanHashingVersusOpensslDgst(benchmark::State& state) {
  Corpus& c = corpus();
  // Still the second of the last write, but another stamp: each scan re-stamps every
  // row and writes the index once.
  lk::test::VirtualTimerSource clock;
  clock.setWallClock(QDateTime::fromMSecsSinceEpoch(kMtimeMs + 700, Qt::UTC));
  lk::FileOfflineStore store([&c] { return rootAt(&c.root); }, clock);
  lk::test::runTask(store.putEntries(c.hashRows));
  lk::test::runTask(store.flush());
  int hashed = 0;
  const QStringList args = QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256")} + c.paths;
  bool opensslOk = true;
  lk::bench::reportRatio(
      state,
      [&] {
        lk::DirtyCheckDeps deps{&clock, [&hashed](const QString& path) {
                                  ++hashed;
                                  return lk::sha256OfFile(path);
                                }};
        lk::test::runTask(lk::scanAll(c.hashRows, store, deps));
      },
      [&] {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), args);
        openssl.waitForFinished(-1);
        opensslOk = opensslOk && openssl.exitCode() == 0 && openssl.readAllStandardOutput().count('\n') == kFiles;
      });
  // Where the time goes: our hash of the same files alone, and one write of the index.
  state.counters["hash_only_us"] = lk::bench::secondsPerCall([&] {
                                     for (const QString& path : c.paths)
                                       benchmark::DoNotOptimize(lk::sha256OfFile(path));
                                   }) *
                                   1e6;
  state.counters["index_write_us"] = lk::bench::secondsPerCall([&] {
                                       lk::test::runTask(store.putEntries(c.hashRows.mid(0, 1)));
                                       lk::test::runTask(store.flush());
                                     }) *
                                     1e6;
  lk::OfflineIndex index;
  for (const lk::OfflineEntry& row : c.hashRows) index.entries.put(row.fileId, row);
  state.counters["index_encode_us"] =
      lk::bench::secondsPerCall([&] { benchmark::DoNotOptimize(lk::encodeOfflineIndex(index)); }) * 1e6;
  if (!opensslOk) state.SkipWithError("openssl dgst failed");
  if (hashed % kFiles != 0 || hashed == 0) state.SkipWithError("not every copy was hashed");
  state.counters["files"] = kFiles;
  state.counters["mib"] = kFiles * (kFileBytes / 1048576.0);
}
BENCHMARK(BM_ScanHashingVersusOpensslDgst)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
