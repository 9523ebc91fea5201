// A one-year system report of 9,000 points and a storage report of 10 scopes x 365
// points: read into their records and made into the screen's chart series (the QML
// form included), against parsing the same JSON bytes alone in the same run. The
// goal: below 4x the parse alone.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "bench_support.h"
#include "core/utils/json/json_read.h"
#include "features/admin/reports/report_charts.h"
#include "features/admin/reports/reports_models.h"

namespace {

// The times are UTC, so the text ends in Z and does not depend on the machine's time zone.
QString isoAt(qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(Qt::ISODate); }

QByteArray systemText() {
  QJsonArray points;
  const qint64 start = 1740000000;
  // The step sets the span: 9000 x 3504 s is 31,536,000 s, exactly 365 days. Change the count and
  // the step together to keep one year.
  for (int i = 0; i < 9000; ++i) {
    // Temperature cycles from 40 to 48 in half degrees and used memory stays below the total,
    // while the network values grow with i, up to 8.999e9, which no longer fits in 32 bits.
    points.append(QJsonObject{{QStringLiteral("Bucket"), isoAt(start + i * 3504)},
                              {QStringLiteral("CPUTempC"), 40 + (i % 17) * 0.5},
                              {QStringLiteral("MemUsedBytes"), 3.2e9 + (i % 50) * 1e7},
                              {QStringLiteral("MemTotalBytes"), 8.0e9},
                              {QStringLiteral("NetRxBytes"), 1.0e6 * i},
                              {QStringLiteral("NetTxBytes"), 2.5e5 * i}});
  }
  return QJsonDocument(QJsonObject{{QStringLiteral("Since"), isoAt(start)},
                                   {QStringLiteral("Bucket"), QStringLiteral("hour")},
                                   {QStringLiteral("Points"), points}})
      .toJson(QJsonDocument::Compact);
}

QByteArray storageText() {
  QJsonArray points;
  const qint64 start = 1740000000;
  // Days are the outer loop, so the scopes arrive interleaved and the series code has to separate
  // them. Adding the scope as seconds keeps all times distinct and ascending: day 1, scope 3 is
  // start + 86403.
  for (int day = 0; day < 365; ++day)
    for (int scope = 0; scope < 10; ++scope)
      points.append(QJsonObject{{QStringLiteral("TakenAt"), isoAt(start + day * 86400 + scope)},
                                {QStringLiteral("ScopeID"), QStringLiteral("scope-%1").arg(scope)},
                                {QStringLiteral("ScopeLabel"), QStringLiteral("Scope %1").arg(scope)},
                                {QStringLiteral("TotalBytes"), 1.0e9 * scope + day * 1.0e6},
                                {QStringLiteral("FileCount"), 1000 + day},
                                {QStringLiteral("Deleted"), false}});
  // The totals are constants, not sums over the loops; 4.5e10 equals the ten scopes' bytes on day
  // 0.
  return QJsonDocument(QJsonObject{{QStringLiteral("Since"), isoAt(start)},
                                   {QStringLiteral("Points"), points},
                                   {QStringLiteral("TotalBytes"), 4.5e10},
                                   {QStringLiteral("TotalFileCount"), 123456}})
      .toJson(QJsonDocument::Compact);
}

void BM_ReportsAgainstParsing(benchmark::State& state) {
  // Both texts are built once, before either lambda runs, so generating them is not part of the
  // measured work.
  const QByteArray system = systemText();
  const QByteArray storage = storageText();
  // Parsing is part of this side too, so a ratio of 4 means that records and series cost about
  // three parses.
  const auto ours = [&] {
    const lk::SystemTrendReport s = lk::SystemTrendReport::fromJson(lk::json_read::parse(system).toObject());
    const lk::StorageTrendReport t = lk::StorageTrendReport::fromJson(lk::json_read::parse(storage).toObject());
    const QVariantList lines = lk::reports::seriesForQml(lk::reports::systemSeries(s));
    const QVariantList storageLines = lk::reports::seriesForQml(lk::reports::storageSeries(t));
    // 3650 is 365 days x 10 scopes, with one series per scope. Without this check, dropped points
    // would pass as a better ratio.
    if (s.points.size() != 9000 || t.points.size() != 3650 || storageLines.size() != 10)
      state.SkipWithError("points were lost");
    benchmark::DoNotOptimize(lines.size());
  };
  const auto reference = [&] {
    const QJsonValue a = lk::json_read::parse(system);
    const QJsonValue b = lk::json_read::parse(storage);
    benchmark::DoNotOptimize(a.toObject().size() + b.toObject().size());
  };
  lk::bench::reportRatio(state, ours, reference);
  state.counters["bytes"] = static_cast<double>(system.size() + storage.size());
}
BENCHMARK(BM_ReportsAgainstParsing)->Unit(benchmark::kMillisecond);

}  // namespace
