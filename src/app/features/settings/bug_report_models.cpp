/*
 * Turns the NAS's JSON about bug reports into plain value types, and maps a status or log kind to
 * its name, label or tone. A page parses its rows through the summary parser, while the detail
 * parser reads one report with its nested lists. Both share the small readers at the top, so a
 * missing key ends as an empty text, false or zero instead of an error. Nothing is kept between
 * calls; the caller supplies the time that stands in for a missing timestamp.
 */
#include "features/settings/bug_report_models.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>

#include "core/utils/json/json_read.h"
#include "features/settings/settings_models.h"

namespace lk {

namespace {

// Absent and empty end up the same here. Where the difference counts (user_id, contact,
// next_cursor), the parsers call json_read::text directly and keep the optional.
QString textOr(const QJsonObject& json, const char* key) {
  return json_read::text(json, QLatin1String(key)).value_or(QString());
}

bool flagOr(const QJsonObject& json, const char* key) {
  return json_read::flag(json, QLatin1String(key)).value_or(false);
}

qint64 wholeOr(const QJsonObject& json, const char* key) {
  return json_read::truncatedInteger(json, QLatin1String(key)).value_or(0);
}

// Every element that is an object, in order; anything but a list is none.
QList<QJsonObject> mapObjects(const QJsonValue& value) {
  // Looser than json_read::objectList, which the page uses for its rows: a bad element is dropped
  // and the rest stay, so [{}, 3, {}] gives two objects.
  QList<QJsonObject> out;
  if (!value.isArray()) return out;
  for (const QJsonValue& element : value.toArray())
    if (element.isObject()) out.append(element.toObject());
  return out;
}

}  // namespace

namespace bug_report_json {

// The fallback is passed in, not read from a clock here, so all missing times within one reply get
// the same value.
QDateTime timestamp(const QJsonObject& json, const QString& key, const QDateTime& now) {
  return settings_json::dateTime(json, key).value_or(now);
}

QString signalText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return QString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
      // The fewest digits that read back as the same double: 1.0 gives "1" and 0.1 gives "0.1".
      return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Array:
      // Compact form keeps a nested value on one line without padding: [1, 2] becomes "[1,2]".
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  }
  return QString();
}

}  // namespace bug_report_json

// An empty optional equals no text, so a missing status falls through to open. The match is exact:
// "Closed" with a capital also reads as open.
BugReportStatus bugReportStatusFromWire(const std::optional<QString>& wire) {
  if (wire == QStringLiteral("acknowledged")) return BugReportStatus::acknowledged;
  if (wire == QStringLiteral("closed")) return BugReportStatus::closed;
  return BugReportStatus::open;
}

QString bugReportStatusName(BugReportStatus status) {
  switch (status) {
    case BugReportStatus::open:
      return QStringLiteral("open");
    case BugReportStatus::acknowledged:
      return QStringLiteral("acknowledged");
    case BugReportStatus::closed:
      return QStringLiteral("closed");
  }
  // The switch has no default, so a compiler can warn when a new status lacks a case. This return
  // covers a value outside the enum.
  return QStringLiteral("open");
}

QString bugReportStatusLabel(BugReportStatus status) {
  switch (status) {
    case BugReportStatus::open:
      return QStringLiteral("Open");
    case BugReportStatus::acknowledged:
      return QStringLiteral("Acknowledged");
    case BugReportStatus::closed:
      return QStringLiteral("Closed");
  }
  return QStringLiteral("Open");
}

QString bugReportStatusTone(BugReportStatus status) {
  switch (status) {
    case BugReportStatus::open:
      return QStringLiteral("warning");
    case BugReportStatus::acknowledged:
      return QStringLiteral("info");
    case BugReportStatus::closed:
      return QStringLiteral("success");
  }
  return QStringLiteral("warning");
}

QString bugReportLogKindName(BugReportLogKind kind) {
  return kind == BugReportLogKind::backend ? QStringLiteral("backend") : QStringLiteral("frontend");
}

BugReportSummary BugReportSummary::fromJson(const QJsonObject& json, const QDateTime& now) {
  BugReportSummary row;
  row.id = textOr(json, "id");
  row.createdAt = bug_report_json::timestamp(json, QStringLiteral("created_at"), now);
  row.status = bugReportStatusFromWire(json_read::text(json, QStringLiteral("status")));
  row.description = textOr(json, "description");
  row.appVersion = textOr(json, "app_version");
  row.platform = textOr(json, "platform");
  row.route = textOr(json, "route");
  row.userId = json_read::text(json, QStringLiteral("user_id"));
  row.hasLogs = flagOr(json, "has_logs");
  row.hasBackendLog = flagOr(json, "has_backend_log");
  return row;
}

BugReportDetail BugReportDetail::fromJson(const QJsonObject& json, const QDateTime& now) {
  // Called for its type check alone: a value that is not text still fails the whole report, as it
  // does for the keys that are kept.
  json_read::text(json, QStringLiteral("firebase_doc_id"));  // text or absent; not kept
  BugReportDetail report;
  report.id = textOr(json, "id");
  report.createdAt = bug_report_json::timestamp(json, QStringLiteral("created_at"), now);
  report.status = bugReportStatusFromWire(json_read::text(json, QStringLiteral("status")));
  report.description = textOr(json, "description");
  report.appVersion = textOr(json, "app_version");
  report.appBuild = textOr(json, "app_build");
  report.platform = textOr(json, "platform");
  report.route = textOr(json, "route");
  report.userId = json_read::text(json, QStringLiteral("user_id"));
  report.contact = json_read::text(json, QStringLiteral("contact"));
  // Plain "signals" is a Qt keyword macro, hence signalsValue here and signals_ for the member.
  const QJsonValue signalsValue = json.value(QStringLiteral("signals"));
  if (signalsValue.isObject()) {
    const QJsonObject signalMap = signalsValue.toObject();
    for (auto it = signalMap.begin(); it != signalMap.end(); ++it)
      report.signals_.append({it.key(), bug_report_json::signalText(it.value())});
  }
  // A crumb without a usable ts stays in the list and takes the same fallback time as created_at.
  for (const QJsonObject& crumb : mapObjects(json.value(QStringLiteral("breadcrumbs")))) {
    report.breadcrumbs.append({.ts = bug_report_json::timestamp(crumb, QStringLiteral("ts"), now),
                               .area = textOr(crumb, "area"),
                               .message = textOr(crumb, "message")});
  }
  for (const QJsonObject& attachment : mapObjects(json.value(QStringLiteral("attachments")))) {
    // As with firebase_doc_id above, a kind or mime of the wrong type throws, and one such
    // attachment loses the report.
    json_read::text(attachment, QStringLiteral("kind"));  // text or absent; not kept
    json_read::text(attachment, QStringLiteral("mime"));
    report.attachments.append(
        {.ordinal = wholeOr(attachment, "ordinal"), .sizeBytes = wholeOr(attachment, "size_bytes")});
  }
  report.hasLogs = flagOr(json, "has_logs");
  report.hasBackendLog = flagOr(json, "has_backend_log");
  return report;
}

BugReportPage BugReportPage::fromJson(const QJsonObject& json, const QDateTime& now) {
  BugReportPage page;
  // There is no partial page: an exception from one row leaves before anything is returned.
  for (const QJsonObject& row : json_read::objectList(json, QStringLiteral("reports")))
    page.reports.append(BugReportSummary::fromJson(row, now));
  const std::optional<QString> cursor = json_read::text(json, QStringLiteral("next_cursor"));
  // An empty cursor counts as none. Stored as it came, it would make the last page look as if
  // another followed.
  if (cursor && !cursor->isEmpty()) page.nextCursor = cursor;
  return page;
}

}  // namespace lk
