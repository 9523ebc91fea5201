/*
 * Turns report data into chart series, bar groups, label texts and an optional notice, without
 * keeping any state. The series builders produce typed lists, which seriesForQml and groupsForQml
 * then convert to the nested variants QML can read. Positions on the x axis come from list indexes
 * and not from timestamps, so the order of the incoming points decides the picture. Empty reports
 * give empty lists or nullopt.
 */
#include "features/admin/reports/report_charts.h"

#include <QDateTime>
#include <QTimeZone>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/files/file_format.h"

namespace lk::reports {

namespace {

// The LL suffix makes the whole product 64-bit: 21,600,000,000 does not fit a 32-bit int.
constexpr qint64 kNoticeGapMicros = 6LL * 3600 * 1000 * 1000;

// NaN needs its own exit because std::clamp would pass it through, and casting it to an integer is
// undefined. The limit stays below 2^63 (about 9.22e18), so infinities are cast safely as well.
// The cast drops the fraction towards zero: -2.5 becomes -2.
qint64 truncated(double value) {
  if (std::isnan(value)) return 0;
  // Beyond what a qint64 holds the label is not meaningful; clamp rather than overflow.
  constexpr double kLimit = 9.0e18;
  return static_cast<qint64>(std::clamp(value, -kLimit, kLimit));
}

}  // namespace

QList<charts::Series> storageSeries(const StorageTrendReport& report) {
  // Runs parallel to series: the label at index n belongs to series[n], so both must grow
  // together.
  QList<QString> labels;
  QList<charts::Series> series;
  for (const StorageTrendPoint& point : report.points) {
    qsizetype group = labels.indexOf(point.scopeLabel);
    if (group < 0) {
      group = labels.size();
      labels.append(point.scopeLabel);
      charts::Series made;
      made.colorIndex = static_cast<int>(group);
      series.append(made);
    }
    // Taken after the append above, which may reallocate the list and would leave an earlier
    // reference dangling.
    charts::Series& target = series[group];
    target.points.append(QPointF(static_cast<double>(target.points.size()), static_cast<double>(point.totalBytes)));
  }
  return series;
}

QList<QList<double>> activityGroups(const ActivityReport& report) {
  QList<QList<double>> groups;
  groups.reserve(report.dailyCounts.size());
  for (const DailyActivity& day : report.dailyCounts)
    groups.append(
        {static_cast<double>(day.uploads), static_cast<double>(day.downloads), static_cast<double>(day.deletes)});
  return groups;
}

QList<charts::Series> systemSeries(const SystemTrendReport& report) {
  charts::Series temperature;
  temperature.colorIndex = 0;
  charts::Series memory;
  memory.colorIndex = 1;
  for (qsizetype i = 0; i < report.points.size(); ++i) {
    const SystemTrendPoint& point = report.points.at(i);
    // The index in the whole list, not in the series, keeps both lines aligned when a sample lacks
    // one of the values. It leaves a gap in x instead of shifting later points.
    const auto x = static_cast<double>(i);
    if (point.cpuTempC) temperature.points.append(QPointF(x, *point.cpuTempC));
    if (point.memUsedBytes && point.memTotalBytes && *point.memTotalBytes > 0)
      memory.points.append(QPointF(x, *point.memUsedBytes / *point.memTotalBytes * 100));
  }
  QList<charts::Series> series;
  if (!temperature.points.isEmpty()) series.append(temperature);
  if (!memory.points.isEmpty()) series.append(memory);
  return series;
}

QString storageAccessibilityLabel(const QList<charts::Series>& series) {
  return QStringLiteral("Storage used over time, %1 series").arg(series.size());
}

QString activityAccessibilityLabel(const ActivityReport& report) {
  return QStringLiteral("Daily uploads, downloads and deletes over %1 days").arg(report.dailyCounts.size());
}

QString systemAccessibilityLabel(const SystemTrendReport& report) {
  return QStringLiteral("CPU temperature and memory used percentage over %1 samples").arg(report.points.size());
}

QString bytesLabel(double value) { return formatBytes(truncated(value)); }

QString wholeLabel(double value) { return QString::number(truncated(value)); }

std::optional<CardTime> earliestStorageSample(const StorageTrendReport& report) {
  if (report.points.isEmpty()) return std::nullopt;
  // The list is grouped by scope and need not be sorted by time, hence the search. The empty check
  // above is what makes dereferencing the result valid.
  const auto earliest =
      std::min_element(report.points.begin(), report.points.end(),
                       [](const StorageTrendPoint& a, const StorageTrendPoint& b) { return a.takenAt < b.takenAt; });
  return earliest->takenAt;
}

std::optional<CardTime> earliestActivitySample(const ActivityReport& report) {
  if (report.dailyCounts.isEmpty()) return std::nullopt;
  return report.dailyCounts.first().date;
}

std::optional<CardTime> earliestSystemSample(const SystemTrendReport& report) {
  if (report.points.isEmpty()) return std::nullopt;
  return report.points.first().bucket;
}

std::optional<QString> earliestSampleNotice(const CardTime& since, const std::optional<CardTime>& earliest) {
  // Compared in microseconds, before the millisecond conversion below would hide a small excess. A
  // sample earlier than since gives a negative gap and so no notice.
  if (!earliest || earliest->micros - since.micros <= kNoticeGapMicros) return std::nullopt;
  const qint64 ms = earliest->toDateTime().toMSecsSinceEpoch();
  const QDateTime held = earliest->utc ? QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
                                       : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
  return QStringLiteral("Showing data from ") + held.date().toString(QStringLiteral("yyyy-MM-dd")) +
         QStringLiteral(" onward -- history does not yet go back the full selected range.");
}

QVariantList seriesForQml(const QList<charts::Series>& series) {
  QVariantList out;
  for (const charts::Series& s : series) {
    QVariantList points;
    points.reserve(s.points.size());
    for (const QPointF& p : s.points)
      points.append(QVariantMap{{QStringLiteral("x"), p.x()}, {QStringLiteral("y"), p.y()}});
    out.append(QVariantMap{{QStringLiteral("points"), points}, {QStringLiteral("colorIndex"), s.colorIndex}});
  }
  return out;
}

QVariantList groupsForQml(const QList<QList<double>>& groups) {
  QVariantList out;
  for (const QList<double>& group : groups) {
    QVariantList bars;
    for (const double bar : group) bars.append(bar);
    // The explicit QVariant keeps each group nested. Appending the bare list would pick the
    // overload that concatenates, turning [[3,5,1],[0,2,0]] into six loose numbers.
    out.append(QVariant(bars));
  }
  return out;
}

}  // namespace lk::reports
