/*
 * Turns the JSON objects of three usage reports into plain value types. Each report reader takes
 * its required Since first and then builds its rows through listOf, which calls the row type's
 * fromJson, so an exception from a nested row leaves the outer reader too and no half-filled
 * report is returned. The small helpers decide what an absent value becomes: empty text, 0 or an
 * empty optional. No state is kept between calls.
 */
#include "features/admin/reports/reports_models.h"

#include <QJsonArray>

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

QString textOr(const QJsonObject& json, const char* key) {
  return json_read::text(json, QLatin1String(key)).value_or(QString());
}

// The fraction is cut off toward zero, so 3.9 gives 3 and -2.7 gives -2. An absent number becomes
// 0 and can then no longer be told from a real 0.
qint64 wholeOr(const QJsonObject& json, const char* key) {
  return json_read::truncatedInteger(json, QLatin1String(key)).value_or(0);
}

// Stays optional because 0 is a valid reading, for example of a temperature, and must differ from
// no reading.
std::optional<double> real(const QJsonObject& json, const char* key) {
  return json_read::number(json, QLatin1String(key));
}

CardTime timeOf(const QJsonObject& json, const char* key) {
  return reports_json::requiredTime(json, QLatin1String(key));
}

template <typename T>
QList<T> listOf(const QJsonObject& json, const char* key) {
  QList<T> out;
  // Keeps the order of the reply. An absent list gives an empty one; one bad element fails the
  // whole list.
  for (const QJsonObject& element : json_read::objectList(json, QLatin1String(key))) out.append(T::fromJson(element));
  return out;
}

}  // namespace

namespace reports_json {

CardTime requiredTime(const QJsonObject& json, const QString& key) {
  const std::optional<QString> text = json_read::text(json, key);
  if (!text) throw JsonFormatError(QStringLiteral("the report has no %1").arg(key));
  // Absent text and unparsable text fail separately, so the message tells which of the two
  // happened to the key.
  const std::optional<CardTime> time = CardTime::tryParseKeepingZone(*text);
  if (!time) throw JsonFormatError(QStringLiteral("%1 is not a date-time").arg(key));
  return *time;
}

}  // namespace reports_json

SystemTrendPoint SystemTrendPoint::fromJson(const QJsonObject& json) {
  SystemTrendPoint point;
  point.bucket = timeOf(json, "Bucket");
  point.cpuTempC = real(json, "CPUTempC");
  point.memUsedBytes = real(json, "MemUsedBytes");
  point.memTotalBytes = real(json, "MemTotalBytes");
  // Read only for their type.
  real(json, "NetRxBytes");
  real(json, "NetTxBytes");
  return point;
}

SystemTrendReport SystemTrendReport::fromJson(const QJsonObject& json) {
  SystemTrendReport report;
  report.since = timeOf(json, "Since");
  report.bucket = textOr(json, "Bucket");
  report.points = listOf<SystemTrendPoint>(json, "Points");
  return report;
}

UserActivity UserActivity::fromJson(const QJsonObject& json) {
  UserActivity user;
  // The result is dropped; the call stays for its type check, so a numeric UserID fails the reply.
  json_read::text(json, QStringLiteral("UserID"));
  user.displayName = textOr(json, "DisplayName");
  user.count = wholeOr(json, "Count");
  return user;
}

DailyActivity DailyActivity::fromJson(const QJsonObject& json) {
  DailyActivity day;
  day.date = timeOf(json, "Date");
  real(json, "Total");
  day.uploads = wholeOr(json, "Uploads");
  day.downloads = wholeOr(json, "Downloads");
  day.deletes = wholeOr(json, "Deletes");
  return day;
}

ActivityReport ActivityReport::fromJson(const QJsonObject& json) {
  ActivityReport report;
  report.since = timeOf(json, "Since");
  report.topUsers = listOf<UserActivity>(json, "TopUsers");
  if (const std::optional<QJsonObject> counts = json_read::object(json, QStringLiteral("ActionCounts"))) {
    // The counts are not stored. Walking them makes a single text value, such as "4" under upload,
    // fail the report.
    for (auto it = counts->begin(); it != counts->end(); ++it) json_read::number(*counts, it.key());
  }
  report.dailyCounts = listOf<DailyActivity>(json, "DailyCounts");
  return report;
}

StorageTrendPoint StorageTrendPoint::fromJson(const QJsonObject& json) {
  StorageTrendPoint point;
  point.takenAt = timeOf(json, "TakenAt");
  json_read::text(json, QStringLiteral("ScopeID"));
  point.scopeLabel = textOr(json, "ScopeLabel");
  point.totalBytes = wholeOr(json, "TotalBytes");
  real(json, "FileCount");
  json_read::flag(json, QStringLiteral("Deleted"));
  return point;
}

StorageTrendReport StorageTrendReport::fromJson(const QJsonObject& json) {
  StorageTrendReport report;
  report.since = timeOf(json, "Since");
  report.points = listOf<StorageTrendPoint>(json, "Points");
  report.totalBytes = wholeOr(json, "TotalBytes");
  report.totalFileCount = wholeOr(json, "TotalFileCount");
  real(json, "DeltaBytes");
  real(json, "DeltaFileCount");
  return report;
}

}  // namespace lk
