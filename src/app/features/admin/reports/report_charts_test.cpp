// The chart series, labels and the earliest-sample notice, before anything is drawn.

#include "features/admin/reports/report_charts.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace lk::reports {
namespace {

// The parse result is dereferenced unchecked, so the text must be a valid timestamp. It may carry
// an offset other than Z, as one notice case does.
CardTime utc(const char* text) { return *CardTime::tryParseKeepingZone(QString::fromLatin1(text)); }

// The time defaults to one shared instant because grouping ignores it; the earliest-sample test
// passes its own.
StorageTrendPoint storagePoint(const char* label, qint64 bytes, const char* at = "2026-03-02T00:00:00Z") {
  return StorageTrendPoint{utc(at), QString::fromLatin1(label), bytes};
}

// Every point gets the same bucket, which shows that x cannot come from the time.
SystemTrendPoint systemPoint(std::optional<double> temp, std::optional<double> used, std::optional<double> total) {
  return SystemTrendPoint{utc("2026-03-02T00:00:00Z"), temp, used, total};
}

TEST(ReportChartsTest, StorageGroupsByLabelInOrderOfFirstAppearance) {
  StorageTrendReport report;
  report.points = {storagePoint("A", 10), storagePoint("B", 20), storagePoint("A", 30), storagePoint("", 5)};
  const QList<charts::Series> series = storageSeries(report);
  // An assertion rather than an expectation, since the lines below index up to series[2] and must
  // not run on a shorter list.
  ASSERT_EQ(series.size(), 3);
  // A's second point has x = 1 although it is third in the report: x counts within the group, and
  // B's point in between does not shift it.
  EXPECT_EQ(series[0].points, (QList<QPointF>{{0, 10}, {1, 30}}));
  EXPECT_EQ(series[0].colorIndex, 0);
  EXPECT_EQ(series[1].points, (QList<QPointF>{{0, 20}}));
  EXPECT_EQ(series[1].colorIndex, 1);
  EXPECT_EQ(series[2].points, (QList<QPointF>{{0, 5}})) << "an empty label is a scope of its own";
  EXPECT_EQ(storageAccessibilityLabel(series), QStringLiteral("Storage used over time, 3 series"));
}

TEST(ReportChartsTest, SystemSeriesKeepTheirColours) {
  const struct {
    const char* name;
    QList<SystemTrendPoint> points;
    // Each expected series reads {points, colour}. Memory is in percent, so 2 of 8 is 25 and 4 of
    // 8 is 50; the values chosen divide exactly in a double.
    QList<charts::Series> expected;
  } cases[] = {
      {"both", {systemPoint(50, 2, 8), systemPoint(51, 4, 8)}, {{{{0, 50}, {1, 51}}, 0}, {{{0, 25}, {1, 50}}, 1}}},
      {"a total of 0 adds only the temperature", {systemPoint(40, 2, 0)}, {{{{0, 40}}, 0}}},
      {"no temperatures: memory alone, colour 1",
       {systemPoint(std::nullopt, 1, 4), systemPoint(std::nullopt, 3, 4)},
       {{{{0, 25}, {1, 75}}, 1}}},
      {"memory needs both values",
       {systemPoint(std::nullopt, 1, std::nullopt), systemPoint(std::nullopt, std::nullopt, 4)},
       {}},
      {"x is the place in the whole list",
       {systemPoint(std::nullopt, 1, 4), systemPoint(60, std::nullopt, std::nullopt)},
       {{{{1, 60}}, 0}, {{{0, 25}}, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SystemTrendReport report;
    report.points = c.points;
    const QList<charts::Series> got = systemSeries(report);
    // Stops the case on a size mismatch, because the loop indexes both lists by the size of got.
    ASSERT_EQ(got.size(), c.expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].points, c.expected[i].points);
      EXPECT_EQ(got[i].colorIndex, c.expected[i].colorIndex);
    }
  }
}

TEST(ReportChartsTest, ActivityBarsAndLabels) {
  ActivityReport report;
  report.dailyCounts = {DailyActivity{utc("2026-03-01T00:00:00Z"), 3, 5, 1},
                        DailyActivity{utc("2026-03-02T00:00:00Z"), 0, 2, 0}};
  // Each inner list follows the order uploads, downloads, deletes. A day's zeros are kept as bars,
  // so every group has three values.
  EXPECT_EQ(activityGroups(report), (QList<QList<double>>{{3, 5, 1}, {0, 2, 0}}));
  EXPECT_EQ(activityAccessibilityLabel(report), QStringLiteral("Daily uploads, downloads and deletes over 2 days"));
  SystemTrendReport system;
  // The label depends on the number of points alone; the measurements are arbitrary.
  system.points = {systemPoint(1, 1, 1)};
  EXPECT_EQ(systemAccessibilityLabel(system),
            QStringLiteral("CPU temperature and memory used percentage over 1 samples"));

  // 1536.9 is first cut to 1536, and 1536 / 1024 gives 1.5.
  EXPECT_EQ(bytesLabel(1536.9), QStringLiteral("1.5 KB"));
  EXPECT_EQ(bytesLabel(1023.99), QStringLiteral("1023 B")) << "the value as an integer";
  EXPECT_EQ(wholeLabel(47.9), QStringLiteral("47"));
  // Tells truncation from rounding down, which would give -3.
  EXPECT_EQ(wholeLabel(-2.5), QStringLiteral("-2"));
  EXPECT_EQ(wholeLabel(std::nan("")), QStringLiteral("0"));
}

TEST(ReportChartsTest, EarliestSampleNotice) {
  // Six hours later is 02:00 on 2 March, the boundary the cases sit on. The limit itself gives no
  // notice, while one microsecond more does, which a comparison in milliseconds would miss.
  const CardTime since = utc("2026-03-01T20:00:00Z");
  const struct {
    const char* name;
    std::optional<CardTime> earliest;
    std::optional<QString> expected;
  } cases[] = {
      {"no samples", std::nullopt, std::nullopt},
      {"exactly 6 h", utc("2026-03-02T02:00:00Z"), std::nullopt},
      {"6 h and a microsecond", utc("2026-03-02T02:00:00.000001Z"),
       QStringLiteral("Showing data from 2026-03-02 onward -- history does not yet go back the full selected range.")},
      {"6 h and 1 s", utc("2026-03-02T02:00:01Z"),
       QStringLiteral("Showing data from 2026-03-02 onward -- history does not yet go back the full selected range.")},
      {"before since", utc("2026-02-01T00:00:00Z"), std::nullopt},
      {"the date of its own zone (UTC)", utc("2026-03-09T23:30:00-02:00"),
       QStringLiteral("Showing data from 2026-03-10 onward -- history does not yet go back the full selected range.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(earliestSampleNotice(since, c.earliest), c.expected);
  }
}

TEST(ReportChartsTest, EarliestSampleOfEachTab) {
  StorageTrendReport storage;
  // The smallest time sits in the middle and under another label, so neither the first nor the
  // last entry passes, nor a search within one scope.
  storage.points = {storagePoint("A", 1, "2026-03-05T00:00:00Z"), storagePoint("B", 1, "2026-03-03T00:00:00Z"),
                    storagePoint("A", 1, "2026-03-04T00:00:00Z")};
  EXPECT_EQ(earliestStorageSample(storage), utc("2026-03-03T00:00:00Z")) << "the minimum, not the first";
  ActivityReport activity;
  // The later day is put first on purpose: this function trusts the list order and does not
  // compare dates.
  activity.dailyCounts = {DailyActivity{utc("2026-03-05T00:00:00Z")}, DailyActivity{utc("2026-03-01T00:00:00Z")}};
  EXPECT_EQ(earliestActivitySample(activity), utc("2026-03-05T00:00:00Z")) << "the first entry";
  // Left without points to reach the branch that must return before first() is called on an empty
  // list.
  SystemTrendReport system;
  EXPECT_FALSE(earliestSystemSample(system).has_value());
}

}  // namespace
}  // namespace lk::reports
