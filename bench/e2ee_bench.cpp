// The encryption formats against references measured in the same run:
// - sealing and unsealing 1 GiB (1 MiB chunks) as throughput ratios to
//   `openssl speed -evp aes-256-gcm` on 1 MiB blocks (ratio = ours / OpenSSL's speed);
// - deriveKek at the defaults (64 MiB, 3 passes, 4 lanes) against the `argon2` command
//   (ratio = our time / its time, its process start included);
// - the peak RSS growth of streaming a 1 GiB file through the sealer, against reading
//   and dropping the same file, each in a process of its own (ratio = ours / plain).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "bench_support.h"
#include "features/e2ee/e2ee_crypto.h"
#include "features/e2ee/sealed_stream.h"
#include "support/test_support.h"

namespace {

// The same block size is passed to openssl speed as 1048576. Changing one without the other would
// make the throughput ratios compare different block sizes.
constexpr qsizetype kChunk = 1 << 20;
constexpr int kChunks = 1024;  // 1 GiB

// Each byte is the low eight bits left after the shift, so neighbours differ: i = 1 gives 0x9E and
// i = 2 gives 0x3C. The product stays below 2^52 for a 1 MiB chunk and cannot overflow the 64-bit
// index type.
QByteArray pattern() {
  QByteArray bytes(kChunk, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
  return bytes;
}

// Bytes per second of OpenSSL's AES-256-GCM on 1 MiB blocks; 0 when it cannot be run.
double opensslSpeed() {
  QProcess process;
  // With -mr the results come as colon-separated lines. The "+F:" line holds an index, the cipher
  // name and then one speed per block size, so field 3 is the speed for the only size asked for. A
  // failed start, a timeout or a missing line gives 0, which callers turn into a ratio of 0.
  process.start(
      QStringLiteral("openssl"),
      {QStringLiteral("speed"), QStringLiteral("-evp"), QStringLiteral("aes-256-gcm"), QStringLiteral("-bytes"),
       QStringLiteral("1048576"), QStringLiteral("-seconds"), QStringLiteral("2"), QStringLiteral("-mr")});
  if (!process.waitForFinished(60000)) return 0;
  for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
    if (line.startsWith("+F:")) return line.split(':').value(3).toDouble();
  return 0;
}

// 1 GiB through a sealer in 1 MiB chunks; every segment goes to `sink`.
template <typename Sink>
void sealGiB(const QByteArray& key, const QByteArray& chunk, Sink sink) {
  // Output is drained after every append, so segments do not pile up inside the sealer. endInput
  // must come before the last drain, since only then can the sealer give out what it held back for
  // the end of the stream.
  lk::StreamSealer sealer(key);
  QByteArray out;
  for (int i = 0; i < kChunks; ++i) {
    sealer.append(chunk);
    while (sealer.poll(out) == lk::sealed_stream::Step::Output) sink(std::move(out));
  }
  sealer.endInput();
  while (sealer.poll(out) == lk::sealed_stream::Step::Output) sink(std::move(out));
}

void BM_SealedStreamVersusOpenssl(benchmark::State& state) {
  const QByteArray key = lk::generateRandomKey();
  const QByteArray chunk = pattern();
  double sealSeconds = 0, unsealSeconds = 0, reference = 0;
  for (auto _ : state) {
    reference = opensslSpeed();
    // Segments are sent on and dropped, as an upload does.
    QElapsedTimer timer;
    timer.start();
    qint64 sealedBytes = 0;
    sealGiB(key, chunk, [&](QByteArray segment) { sealedBytes += segment.size(); });
    sealSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    benchmark::DoNotOptimize(sealedBytes);

    // This second sealing pass only prepares input and is not timed; the timer restarts after it.
    // Keeping the segments in memory leaves their production out of the unsealing figure.
    QList<QByteArray> sealed;
    sealed.reserve(kChunks + 2);
    sealGiB(key, chunk, [&](QByteArray segment) { sealed.append(std::move(segment)); });
    timer.restart();
    lk::StreamUnsealer unsealer(key);
    QByteArray out;
    qint64 plain = 0;
    for (QByteArray& piece : sealed) {
      // The list gives up its reference as each piece is handed over, so the sealed gigabyte need
      // not stay in memory until the end.
      unsealer.append(std::exchange(piece, QByteArray()));
      while (unsealer.poll(out) == lk::sealed_stream::Step::Output) plain += out.size();
    }
    unsealer.endInput();
    while (unsealer.poll(out) == lk::sealed_stream::Step::Output) plain += out.size();
    unsealSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // The plaintext must come back as exactly 1024 * 1,048,576 = 1,073,741,824 bytes, otherwise
    // the speed describes an incomplete run.
    if (plain != qint64(kChunks) * kChunk) state.SkipWithError("unsealed the wrong length");
  }
  const double bytes = double(kChunks) * kChunk;
  state.counters["seal_MBps"] = bytes / sealSeconds / 1e6;
  state.counters["unseal_MBps"] = bytes / unsealSeconds / 1e6;
  state.counters["openssl_MBps"] = reference / 1e6;
  // These are speeds, so higher is better, unlike the time ratios elsewhere. 1 GiB sealed in 0.5 s
  // is about 2147 MB/s; against a reference of 4295 MB/s the ratio is 0.5.
  state.counters["seal_ratio"] = reference > 0 ? bytes / sealSeconds / reference : 0;
  state.counters["unseal_ratio"] = reference > 0 ? bytes / unsealSeconds / reference : 0;
}
BENCHMARK(BM_SealedStreamVersusOpenssl)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DeriveKekVersusArgon2Command(benchmark::State& state) {
  const QByteArray salt = QByteArrayLiteral("benchsaltbenchsa");
  double ours = 0, theirs = 0;
  int runs = 0;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      QElapsedTimer timer;
      timer.start();
      QProcess process;
      // The command takes memory as a power of two in KiB, so -m 16 means 65,536 KiB, or 64 MiB.
      // These arguments must follow KdfParams::defaults(), or the two sides no longer do equal
      // work.
      process.start(QStringLiteral("argon2"),
                    {QString::fromLatin1(salt), QStringLiteral("-id"), QStringLiteral("-m"), QStringLiteral("16"),
                     QStringLiteral("-t"), QStringLiteral("3"), QStringLiteral("-p"), QStringLiteral("4"),
                     QStringLiteral("-l"), QStringLiteral("32"), QStringLiteral("-r")});
      process.write("correct horse battery staple");
      // The command reads the password until end of input, so it would keep waiting if the channel
      // stayed open.
      process.closeWriteChannel();
      if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        state.SkipWithError("the argon2 command failed");
        return;
      }
      theirs += static_cast<double>(timer.nsecsElapsed()) / 1e9;
      timer.restart();
      benchmark::DoNotOptimize(
          lk::deriveKek(QStringLiteral("correct horse battery staple"), salt, lk::KdfParams::defaults()));
      ours += static_cast<double>(timer.nsecsElapsed()) / 1e9;
      ++runs;
    }
  }
  state.counters["ours_ms"] = ours / runs * 1e3;
  state.counters["argon2_ms"] = theirs / runs * 1e3;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_DeriveKekVersusArgon2Command)->Iterations(1)->Unit(benchmark::kMillisecond);

// A file read in 1 MiB chunks as the uploads read it.
class FileChunks final : public lk::ChunkStream {
public:
  explicit FileChunks(const QString& path) : file_(path) { file_.open(QIODevice::ReadOnly); }
  QCoro::Task<std::optional<QByteArray>> next() override {
    QByteArray chunk = file_.read(kChunk);
    // An empty read at the end of the file becomes nullopt, which is what ends the loop in drain.
    if (chunk.isEmpty()) co_return std::nullopt;
    co_return chunk;
  }

private:
  QFile file_;
};

// The stream is taken by value so that the coroutine owns it across every suspension. Only the
// current chunk is held here, so memory growth comes from the stream itself.
QCoro::Task<qint64> drain(std::unique_ptr<lk::ChunkStream> stream) {
  qint64 total = 0;
  for (;;) {
    std::optional<QByteArray> chunk = co_await stream->next();
    if (!chunk) co_return total;
    total += chunk->size();
  }
}

// In a child: the peak RSS growth (KiB) of one pass over the file.
int rssChild(const QString& mode, const QString& path) {
  // The key is made before the baseline is read, so its cost is not counted. VmHWM never falls by
  // itself, which is why each mode needs a fresh process: a second pass would hide under the first
  // one's peak.
  const QByteArray key = lk::generateRandomKey();
  const double before = lk::bench::statusKb("VmHWM");
  std::unique_ptr<lk::ChunkStream> stream = std::make_unique<FileChunks>(path);
  if (mode == QStringLiteral("seal")) stream = lk::sealStream(std::move(stream), key);
  const qint64 total = lk::test::runTask(drain(std::move(stream)), 600000);
  std::printf("%.0f %lld\n", lk::bench::statusKb("VmHWM") - before, static_cast<long long>(total));
  return 0;
}

// The child prints the growth and then the byte count, and only the first field is used: "2048
// 1073741824" yields 2048. Failure is -1, because 0 is a valid growth.
double childGrowthKb(const QString& mode, const QString& path) {
  QProcess process;
  process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--rss-child"), mode, path});
  if (!process.waitForFinished(600000) || process.exitCode() != 0) return -1;
  return process.readAllStandardOutput().split(' ').value(0).toDouble();
}

void BM_SealerPeakRssVersusPlainRead(benchmark::State& state) {
  const QString path = QStringLiteral("/tmp/larkspen-e2ee-bench-%1.bin").arg(QCoreApplication::applicationPid());
  {
    // The inner scope closes the file, and so flushes it, before a child opens it.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
      state.SkipWithError("cannot write the 1 GiB file in /tmp");
      return;
    }
    const QByteArray chunk = pattern();
    for (int i = 0; i < kChunks; ++i) file.write(chunk);
  }
  double plain = 0, sealing = 0;
  for (auto _ : state) {
    plain = childGrowthKb(QStringLiteral("read"), path);
    sealing = childGrowthKb(QStringLiteral("seal"), path);
  }
  // Removal comes before the failure check, so a failed child does not leave 1 GiB behind in /tmp.
  QFile::remove(path);
  if (plain < 0 || sealing < 0) {
    state.SkipWithError("a measuring child failed");
    return;
  }
  state.counters["plain_read_KiB"] = plain;
  state.counters["sealer_KiB"] = sealing;
  state.counters["ratio"] = plain > 0 ? sealing / plain : 0;
}
BENCHMARK(BM_SealerPeakRssVersusPlainRead)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The child mode is handled before the benchmark library sees the arguments, so a child runs no
  // benchmarks and its standard output holds only the line its parent parses. The application
  // object must already exist, as the parent needs it for its own path and for running tasks.
  if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0)
    return rssChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
