// LocalIndexer::scan over 100,000 files of 8 KiB in 100 folders, against references
// measured in the same run:
// - an unchanged scan (every file's size and time match its baseline entry, so no
//   file is read) against a plain recursive stat walk of the tree; goal: within 1.5x;
// - a first scan (no baseline: every file hashed) against `openssl dgst -sha256` of
//   the same files, one process at a time on one core; goal: within 1.3x.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "bench_support.h"
#include "features/sync/local_indexer.h"
#include "support/test_support.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int kFiles = kFolders * kFilesPerFolder;
constexpr qsizetype kFileBytes = 8 * 1024;
// Paths per openssl process (the argument list has a bound).
constexpr int kPathsPerDgst = 5000;

struct Corpus {
  lk::test::TempDir dir;
  QString root;
  QStringList paths;
  lk::Baseline baseline;

  Corpus() {
    root = dir.file(QStringLiteral("pair"));
    QByteArray bytes(kFileBytes, Qt::Uninitialized);
    for (int f = 0; f < kFolders; ++f) {
      const QString folder = root + QStringLiteral("/d%1").arg(f);
      QDir().mkpath(folder);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        for (qsizetype b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<char>((b * 31 + i * 7 + f) & 0xff);
        const QString path = folder + QStringLiteral("/f%1.bin").arg(i);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        paths << path;
      }
    }
    lk::LocalIndexer first;
    baseline = lk::test::runTask(first.scan(root, {}), 600000);
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_UnchangedScanVersusStatWalk(benchmark::State& state) {
  Corpus& c = corpus();
  qsizetype indexed = 0;
  const std::filesystem::path top(QFile::encodeName(c.root).toStdString());
  lk::bench::reportRatio(
      state,
      [&] {
        lk::LocalIndexer indexer;
        indexed = lk::test::runTask(indexer.scan(c.root, c.baseline), 600000).size();
      },
      [&] {
        struct stat info {};
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
          ::stat(entry.path().c_str(), &info);
          benchmark::DoNotOptimize(info.st_mtim);
        }
      });
  lk::LocalIndexer check;
  const lk::IndexMap again = lk::test::runTask(check.scan(c.root, c.baseline), 600000);
  if (indexed != kFiles || again != c.baseline) state.SkipWithError("the unchanged scan did not reuse the baseline");
  state.counters["files"] = kFiles;
}
BENCHMARK(BM_UnchangedScanVersusStatWalk)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_FirstScanVersusOpensslDgst(benchmark::State& state) {
  Corpus& c = corpus();
  qsizetype indexed = 0;
  bool opensslOk = true;
  lk::bench::reportRatio(
      state,
      [&] {
        lk::LocalIndexer indexer;
        indexed = lk::test::runTask(indexer.scan(c.root, {}), 600000).size();
      },
      [&] {
        for (int from = 0; from < kFiles; from += kPathsPerDgst) {
          QProcess openssl;
          openssl.start(QStringLiteral("openssl"), QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256")} +
                                                       c.paths.mid(from, kPathsPerDgst));
          openssl.waitForFinished(-1);
          opensslOk = opensslOk && openssl.exitCode() == 0 &&
                      openssl.readAllStandardOutput().count('\n') == std::min(kPathsPerDgst, kFiles - from);
        }
      });
  if (!opensslOk) state.SkipWithError("openssl dgst failed");
  if (indexed != kFiles) state.SkipWithError("not every file was indexed");
  state.counters["files"] = kFiles;
  state.counters["mib"] = kFiles * (kFileBytes / 1048576.0);
}
BENCHMARK(BM_FirstScanVersusOpensslDgst)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
