// The report readers: strict types, required timestamps with their zone, truncated
// integers, optional reals left absent.

#include "features/admin/reports/reports_models.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

#include <cstdlib>
#include <functional>

#include "core/utils/json/json_read.h"

namespace lk {
namespace {

// Text that does not parse gives an empty object, which the report readers refuse for its missing
// Since. A body in the refusal table must therefore be valid JSON, or its row passes without
// testing what its name says.
QJsonObject obj(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

TEST(ReportsModelsTest, ReadsWhatTheRecordsKeep) {
  // The smallest accepted reply: Since alone is enough, and the other members take their defaults.
  const SystemTrendReport onlySince = SystemTrendReport::fromJson(obj(R"({"Since":"2026-03-01T00:00:00Z"})"));
  EXPECT_TRUE(onlySince.bucket.isEmpty());
  EXPECT_TRUE(onlySince.points.isEmpty());

  // Covers the ways a reading can be missing and the keys that are tolerated. Extra is unknown to
  // the reader and ignored, CPUTempC is null in the first point and a real 0 in the second, and
  // the second point leaves out both memory values.
  const SystemTrendReport system = SystemTrendReport::fromJson(obj(R"({
      "Since":"2026-03-01T00:00:00Z","Bucket":"hour","Extra":{"x":[1]},
      "Points":[{"Bucket":"2026-03-01T01:00:00Z","CPUTempC":null,"MemUsedBytes":2.5e9,"MemTotalBytes":8e9,
                 "NetRxBytes":12,"NetTxBytes":3.5},
                {"Bucket":"2026-03-01T02:00:00Z","CPUTempC":0}]})"));
  ASSERT_EQ(system.points.size(), 2);
  EXPECT_EQ(system.bucket, QStringLiteral("hour"));
  EXPECT_FALSE(system.points[0].cpuTempC.has_value());
  EXPECT_EQ(system.points[0].memUsedBytes, 2.5e9);
  EXPECT_EQ(system.points[0].memTotalBytes, 8e9);
  EXPECT_EQ(system.points[1].cpuTempC, 0.0) << "a reading of 0 is kept, not taken for absent";
  EXPECT_FALSE(system.points[1].memUsedBytes.has_value());

  // Fractions in whole-number fields are accepted and cut: 3.9 becomes 3, -2.7 becomes -2 and 1.99
  // becomes 1. The empty third user is still a row, because a user has no required member, while a
  // day needs its Date.
  const ActivityReport activity = ActivityReport::fromJson(obj(R"({
      "Since":"2026-03-01T00:00:00Z","ActionCounts":{"upload":4,"delete":1.5},
      "TopUsers":[{"UserID":"u1","DisplayName":"Ana","Count":3.9},{"Count":-2.7},{}],
      "DailyCounts":[{"Date":"2026-03-02T00:00:00Z","Downloads":2,"Deletes":1.99,"Total":3}]})"));
  ASSERT_EQ(activity.topUsers.size(), 3);
  EXPECT_EQ(activity.topUsers[0], (UserActivity{QStringLiteral("Ana"), 3}));
  EXPECT_EQ(activity.topUsers[1], (UserActivity{QString(), -2})) << "toward zero";
  EXPECT_EQ(activity.topUsers[2], (UserActivity{QString(), 0}));
  ASSERT_EQ(activity.dailyCounts.size(), 1);
  // Uploads is absent from the day above, so it reads as 0.
  EXPECT_EQ(activity.dailyCounts[0].uploads, 0);
  EXPECT_EQ(activity.dailyCounts[0].downloads, 2);
  EXPECT_EQ(activity.dailyCounts[0].deletes, 1);

  // 1e12 is written as a real number but has to arrive as an exact 64-bit integer, beyond what 32
  // bits hold. The second point carries only its required TakenAt and so shows the defaults of the
  // other members.
  const StorageTrendReport storage = StorageTrendReport::fromJson(obj(R"({
      "Since":"2026-03-01T00:00:00Z","TotalBytes":1e12,"TotalFileCount":42.8,"DeltaBytes":-5,
      "Points":[{"TakenAt":"2026-03-01T03:00:00Z","ScopeID":"s1","ScopeLabel":"Photos","TotalBytes":10.5,
                 "FileCount":3,"Deleted":true},{"TakenAt":"2026-03-01T04:00:00Z"}]})"));
  EXPECT_EQ(storage.totalBytes, 1000000000000);
  EXPECT_EQ(storage.totalFileCount, 42);
  ASSERT_EQ(storage.points.size(), 2);
  EXPECT_EQ(storage.points[0].scopeLabel, QStringLiteral("Photos"));
  EXPECT_EQ(storage.points[0].totalBytes, 10);
  EXPECT_EQ(storage.points[1].scopeLabel, QString());
  EXPECT_EQ(storage.points[1].totalBytes, 0);
}

// Each row breaks one rule in an otherwise acceptable reply, so the exception can be put down to
// that rule. Rows for keys that are read and not kept, such as NetRxBytes, Total, UserID, Deleted,
// ScopeID and DeltaBytes, fail if somebody removes those seemingly idle reads.
TEST(ReportsModelsTest, RefusesWrongTypesAndMissingTimestamps) {
  using Reader = std::function<void(const QJsonObject&)>;
  // The wrappers drop the result, which gives the three readers one signature for the table.
  const Reader system = [](const QJsonObject& j) { SystemTrendReport::fromJson(j); };
  const Reader activity = [](const QJsonObject& j) { ActivityReport::fromJson(j); };
  const Reader storage = [](const QJsonObject& j) { StorageTrendReport::fromJson(j); };
  const struct {
    const char* name;
    Reader read;
    const char* body;
  } cases[] = {
      {"missing Since", system, R"({"Bucket":"hour"})"},
      {"null Since", activity, R"({"Since":null})"},
      {"Since not text", storage, R"({"Since":1700000000})"},
      {"Since not a date", storage, R"({"Since":"yesterday"})"},
      {"Since with a bad offset", storage, R"({"Since":"2026-03-01T00:00:00+25:00"})"},
      {"point without Bucket", system, R"({"Since":"2026-03-01T00:00:00Z","Points":[{"CPUTempC":40}]})"},
      {"NetRxBytes as text", system,
       R"({"Since":"2026-03-01T00:00:00Z","Points":[{"Bucket":"2026-03-01T00:00:00Z","NetRxBytes":"12"}]})"},
      {"CPUTempC as text", system,
       R"({"Since":"2026-03-01T00:00:00Z","Points":[{"Bucket":"2026-03-01T00:00:00Z","CPUTempC":"40"}]})"},
      {"report Bucket not text", system, R"({"Since":"2026-03-01T00:00:00Z","Bucket":3})"},
      {"Points not a list", system, R"({"Since":"2026-03-01T00:00:00Z","Points":{}})"},
      {"a point that is no object", storage, R"({"Since":"2026-03-01T00:00:00Z","Points":[3]})"},
      {"ActionCounts value as text", activity, R"({"Since":"2026-03-01T00:00:00Z","ActionCounts":{"upload":"4"}})"},
      {"ActionCounts not an object", activity, R"({"Since":"2026-03-01T00:00:00Z","ActionCounts":[1]})"},
      {"day without Date", activity, R"({"Since":"2026-03-01T00:00:00Z","DailyCounts":[{"Uploads":1}]})"},
      {"Total as text", activity,
       R"({"Since":"2026-03-01T00:00:00Z","DailyCounts":[{"Date":"2026-03-01","Total":"3"}]})"},
      {"UserID as number", activity, R"({"Since":"2026-03-01T00:00:00Z","TopUsers":[{"UserID":7}]})"},
      {"Deleted as no", storage,
       R"({"Since":"2026-03-01T00:00:00Z","Points":[{"TakenAt":"2026-03-01T00:00:00Z","Deleted":"no"}]})"},
      {"ScopeID as number", storage,
       R"({"Since":"2026-03-01T00:00:00Z","Points":[{"TakenAt":"2026-03-01T00:00:00Z","ScopeID":1}]})"},
      {"TotalFileCount as text", storage, R"({"Since":"2026-03-01T00:00:00Z","TotalFileCount":"9"})"},
      {"DeltaBytes as flag", storage, R"({"Since":"2026-03-01T00:00:00Z","DeltaBytes":true})"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the same EXPECT_THROW line serves the whole table.
    SCOPED_TRACE(c.name);
    EXPECT_THROW(c.read(obj(c.body)), JsonFormatError);
  }
}

// Zoned times are instants in UTC; a time without a zone is the computer's local time,
// here Asia/Tokyo (+09:00, no daylight saving).
TEST(ReportsModelsTest, ATimestampKeepsItsZone) {
  const char* const before = std::getenv("TZ");
  // Copied before setenv, which may invalidate the memory getenv pointed to. After that the
  // pointer is used only to tell whether TZ was set at all, which an empty copy could not show.
  const QByteArray saved = before ? QByteArray(before) : QByteArray();
  setenv("TZ", "Asia/Tokyo", 1);
  // Makes the C library take up the changed TZ; the same call is needed again after restoring it.
  tzset();
  const StorageTrendReport report = StorageTrendReport::fromJson(obj(R"({
      "Since":"2026-03-01T10:00:00+02:00",
      "Points":[{"TakenAt":"2026-03-01T10:00:00"},{"TakenAt":"2026-03-01T10:00:00.250Z"}]})"));
  // Restored before the expectations, so a failing check cannot leave the Tokyo zone to later
  // tests. It also means that the local time below must have become an instant while it was
  // parsed.
  if (before)
    setenv("TZ", saved.constData(), 1);
  else
    unsetenv("TZ");
  tzset();

  EXPECT_TRUE(report.since.utc);
  // 10:00 at +02:00 is 08:00 UTC.
  EXPECT_EQ(report.since.toDateTime(), QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc()));
  EXPECT_FALSE(report.points[0].takenAt.utc);
  // 10:00 in Tokyo is 01:00 UTC, although the value is still marked as not UTC.
  EXPECT_EQ(report.points[0].takenAt.toDateTime(), QDateTime(QDate(2026, 3, 1), QTime(1, 0), QTimeZone::utc()));
  EXPECT_LT(report.points[0].takenAt, report.since) << "10:00 in Tokyo is before 10:00 at +02:00";
  EXPECT_TRUE(report.points[1].takenAt.utc);
  // From 08:00 to 10:00:00.250 UTC is two hours and 250 ms, so the fraction of a second survives
  // in the microseconds.
  EXPECT_EQ(report.points[1].takenAt.micros - report.since.micros, 2LL * 3600 * 1000000 + 250000);
}

}  // namespace
}  // namespace lk
