// The app-wide log's cost per line. The first two figures are ratios against encoding
// the same lines as JSON without masking them, measured in the same run:
//  - BM_RedactAndEncode: what a caller pays per line (masking on construction, JSON);
//  - BM_WritePath: the worker's side (appending the encoded lines and syncing them);
//  - BM_RedactHostileLine: masking one long line of digits and dots (or digits and
//    blanks) against converting it to UTF-8; the ratio stays flat from 10 KB to 100 KB
//    while masking stays linear in the line's length.
#include <QCoreApplication>
#include <QStringList>

#include "bench_support.h"
#include "core/bugreport/file_log_store.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/log_json.h"
#include "core/bugreport/redaction.h"
#include "support/test_support.h"

namespace {

QStringList sampleLines(int n) {
  const QStringList shapes = {
      QStringLiteral("GET /api/v1/files?parent=%1 -> 200, 35ms"),
      QStringLiteral("token refresh failed for bob.%1@example.com: Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.%1"),
      QStringLiteral("p2p offer sent to http://127.0.0.1:45123/Ab3dEf6hIj9kLm2nOp%1/api/v1/health"),
      QStringLiteral("mount of drive %1 failed: permission denied on /Volumes/Larkspen"),
      QStringLiteral("{\"jwt\":\"eyJ%1\",\"signal_key\":\"abc\",\"device\":\"nas-%1\"}"),
      QStringLiteral("opened share link https://nas.example/s/Zt9kQ2%1?st=secret%1 in the viewer"),
      QStringLiteral("offline mandate %1 pinned 12 files, 3 skipped"),
  };
  QStringList lines;
  for (int i = 0; i < n; ++i) lines << shapes[i % shapes.size()].arg(i);
  return lines;
}

QString encodeUnmasked(const QString& message, const QDateTime& ts) {
  return lk::OrderedJsonWriter()
      .add(u"ts", lk::formatLogTimestamp(ts))
      .add(u"level", u"info")
      .add(u"component", u"bench")
      .add(u"message", message)
      .toString();
}

const QStringList& lines() {
  static const QStringList value = sampleLines(1000);
  return value;
}

void addLineRate(benchmark::State& state) {
  const double us = state.counters["ours_us"];
  state.counters["lines_per_s"] = us > 0 ? lines().size() / (us * 1e-6) : 0;
}

void BM_RedactAndEncode(benchmark::State& state) {
  const QDateTime ts = QDateTime::currentDateTime();
  qsizetype bytes = 0;
  lk::bench::reportRatio(
      state,
      [&] {
        for (const QString& line : lines()) {
          bytes += lk::LogEntry(QStringLiteral("bench"), QStringLiteral("info"), line, ts).toJson().size();
        }
      },
      [&] {
        for (const QString& line : lines()) bytes += encodeUnmasked(line, ts).size();
      });
  addLineRate(state);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_RedactAndEncode)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_WritePath(benchmark::State& state) {
  lk::test::TempDir dir;
  lk::FileLogStore store(dir.path());
  lk::test::runTask(store.openAndRotate());
  const QDateTime ts = QDateTime::currentDateTime();
  QStringList encoded;
  for (const QString& line : lines()) encoded << encodeUnmasked(line, ts);
  qsizetype bytes = 0;
  lk::bench::reportRatio(
      state,
      [&] {
        for (const QString& line : encoded) store.append(line);
        lk::test::runTask(store.flush());
      },
      [&] {
        for (const QString& line : lines()) bytes += encodeUnmasked(line, ts).size();
      });
  addLineRate(state);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_WritePath)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RedactHostileLine(benchmark::State& state) {
  const qsizetype units = state.range(0);
  const QString unit = state.range(1) == 0 ? QStringLiteral("1.") : QStringLiteral("12 ");
  const QString line = unit.repeated(units / unit.size());
  qsizetype bytes = 0;
  lk::bench::reportRatio(
      state, [&] { bytes += lk::redactSecrets(line).size(); }, [&] { bytes += line.toUtf8().size(); });
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_RedactHostileLine)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->ArgNames({"units", "blanks"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
