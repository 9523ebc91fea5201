// Folder sync's content-defined chunking over a 1 GiB file (a temporary under /tmp,
// deleted at the end), read from the page cache in 1 MiB blocks as a push reads it:
//   chunker_vs_read: the cutting alone (no hash) / a plain read of the same bytes;
//   chunked_vs_hash: cutting and hashing each chunk (chunkStream over fileBlocks) /
//                    `openssl dgst -sha256` of the file (one core);
//   chunked_vs_own_hash: the same / the application's SHA-256 over the read blocks.
// And threeWayDiff over 100,000 paths / sorting the same path list.
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "bench_support.h"
#include "core/utils/sha256.h"
#include "features/sync/content_chunker.h"
#include "features/sync/three_way_diff.h"
#include "support/test_support.h"

namespace {

constexpr qint64 kFileBytes = qint64(1) << 30;
constexpr qint64 kBlock = qint64(1) << 20;

double secondsOf(const std::function<void()>& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Random-looking content (xorshift), so that cuts fall where real files put them.
bool writeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray block(kBlock, Qt::Uninitialized);
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (qint64 written = 0; written < kFileBytes; written += kBlock) {
    auto* words = reinterpret_cast<std::uint64_t*>(block.data());
    for (qint64 i = 0; i < kBlock / 8; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      words[i] = x;
    }
    if (file.write(block) != block.size()) return false;
  }
  return true;
}

template <typename F>
void eachBlock(const QString& path, F use) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  QByteArray block(kBlock, Qt::Uninitialized);
  for (;;) {
    const qint64 n = file.read(block.data(), kBlock);
    if (n <= 0) break;
    use(QByteArrayView(block.constData(), n));
  }
}

QCoro::Task<qint64> chunkFile(QString path) {
  qint64 count = 0;
  QCoro::AsyncGenerator<lk::ChunkRef> chunks = lk::chunkStream(lk::fileBlocks(path, kBlock));
  auto it = co_await chunks.begin();
  while (it != chunks.end()) {
    ++count;
    co_await ++it;
  }
  co_return count;
}

void BM_ChunkOneGiBFile(benchmark::State& state) {
  const QString path = QStringLiteral("/tmp/lk-sync-chunker-bench-%1.bin").arg(QCoreApplication::applicationPid());
  if (!writeFile(path)) {
    QFile::remove(path);
    state.SkipWithError("cannot write the file under /tmp");
    return;
  }
  double read = 0, cutting = 0, chunked = 0, ownHash = 0, openssl = 0;
  qint64 cuts = 0, chunks = 0;
  for (auto _ : state) {
    eachBlock(path, [](QByteArrayView) {});  // into the page cache
    read += secondsOf([&] {
      std::uint64_t sum = 0;
      eachBlock(path, [&](QByteArrayView b) { sum += std::uint8_t(b[b.size() - 1]); });
      benchmark::DoNotOptimize(sum);
    });
    cutting += secondsOf([&] {
      lk::Chunker chunker(false);
      eachBlock(path, [&](QByteArrayView b) { cuts += chunker.addBytes(b).size(); });
      if (chunker.finish()) ++cuts;
    });
    chunked += secondsOf([&] { chunks += lk::test::runTask(chunkFile(path), 600000); });
    ownHash += secondsOf([&] {
      lk::Sha256 sha;
      eachBlock(path, [&](QByteArrayView b) { sha.addData(b); });
      benchmark::DoNotOptimize(sha.result());
    });
    openssl += secondsOf([&] {
      QProcess dgst;
      dgst.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
      dgst.waitForFinished(600000);
    });
  }
  QFile::remove(path);
  const double gb = double(kFileBytes) * double(state.iterations()) / 1e9;
  state.counters["read_GB_s"] = gb / read;
  state.counters["chunker_GB_s"] = gb / cutting;
  state.counters["chunked_GB_s"] = gb / chunked;
  state.counters["own_sha256_GB_s"] = gb / ownHash;
  state.counters["openssl_GB_s"] = gb / openssl;
  state.counters["chunker_vs_read"] = cutting / read;
  state.counters["chunked_vs_hash"] = chunked / openssl;
  state.counters["chunked_vs_own_hash"] = chunked / ownHash;
  state.counters["chunks"] = double(chunks) / double(state.iterations());
  if (cuts != chunks) state.SkipWithError("the cutting alone and the chunk stream disagree");
}
BENCHMARK(BM_ChunkOneGiBFile)->Iterations(2)->Unit(benchmark::kMillisecond);

// A sync folder of 100,000 files: a tenth changed locally, a tenth on the NAS, some
// new on each side and some deleted.
void BM_ThreeWayDiff100k(benchmark::State& state) {
  const int n = 100'000;
  lk::IndexMap local, nas, base;
  QStringList paths;
  for (int i = 0; i < n; ++i) {
    const QString path = QStringLiteral("photos/%1/%2/IMG_%3.jpg").arg((i * 7919) % 97).arg(i % 31).arg(i);
    paths.append(path);
    lk::LocalIndexEntry entry;
    entry.path = path;
    entry.size = i;
    entry.checksum = QString::number(i, 16).rightJustified(64, u'0');
    entry.mtime = lk::CardTime::fromMicros(qint64(1'700'000'000) * 1'000'000 + i);
    if (i % 50 != 1) base.insert(path, entry);
    lk::LocalIndexEntry mine = entry;
    if (i % 10 == 3) mine.checksum[0] = u'a';
    if (i % 97 != 5) local.insert(path, mine);
    lk::LocalIndexEntry theirs = entry;
    if (i % 10 == 7) theirs.checksum[0] = u'b';
    if (i % 89 == 2) theirs.deleted = true;
    nas.insert(path, theirs);
  }
  lk::DiffResult result;
  lk::bench::reportRatio(
      state, [&] { result = lk::threeWayDiff(local, nas, base); },
      [&] {
        QStringList sorted = paths;
        std::sort(sorted.begin(), sorted.end());
        benchmark::DoNotOptimize(sorted);
      });
  state.counters["pushes"] = double(result.pushes.size());
  state.counters["pulls"] = double(result.pulls.size());
  state.counters["conflicts"] = double(result.conflicts.size());
}
BENCHMARK(BM_ThreeWayDiff100k)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
