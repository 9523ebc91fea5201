#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace lk {

// Where a submitted report stands at the NAS. On the wire each is its name.
enum class BugReportStatus { open, acknowledged, closed };

// A missing or unknown text reads as open.
BugReportStatus bugReportStatusFromWire(const std::optional<QString>& wire);
QString bugReportStatusName(BugReportStatus status);
QString bugReportStatusLabel(BugReportStatus status);
// The kit's status tone: "warning", "info" or "success".
QString bugReportStatusTone(BugReportStatus status);

// Which log bundle of a report: the client's upload or the NAS's own.
enum class BugReportLogKind { frontend, backend };
QString bugReportLogKindName(BugReportLogKind kind);

// One row of the administrators' report list.
struct BugReportSummary {
  QString id;
  QDateTime createdAt;
  BugReportStatus status = BugReportStatus::open;
  QString description;
  QString appVersion;
  QString platform;
  QString route;
  std::optional<QString> userId;
  bool hasLogs = false;
  bool hasBackendLog = false;

  // A key of the wrong JSON type throws JsonFormatError; missing keys take defaults
  // (created_at: now).
  static BugReportSummary fromJson(const QJsonObject& json, const QDateTime& now);
  bool operator==(const BugReportSummary&) const = default;
};

struct BugReportCrumb {
  QDateTime ts;
  QString area;
  QString message;
  bool operator==(const BugReportCrumb&) const = default;
};

struct BugReportAttachmentMeta {
  qint64 ordinal = 0;
  qint64 sizeBytes = 0;
  bool operator==(const BugReportAttachmentMeta&) const = default;
};

// One full report.
struct BugReportDetail {
  QString id;
  QDateTime createdAt;
  BugReportStatus status = BugReportStatus::open;
  QString description;
  QString appVersion;
  QString appBuild;
  QString platform;
  QString route;
  std::optional<QString> userId;
  std::optional<QString> contact;
  QList<QPair<QString, QString>> signals_;  // in the NAS's order; values as text
  QList<BugReportCrumb> breadcrumbs;
  QList<BugReportAttachmentMeta> attachments;
  bool hasLogs = false;
  bool hasBackendLog = false;

  // Same rules as the summary; elements of breadcrumbs and attachments that are not
  // objects are skipped, a signals value that is no object reads as none.
  static BugReportDetail fromJson(const QJsonObject& json, const QDateTime& now);
  bool operator==(const BugReportDetail&) const = default;
};

struct BugReportPage {
  QList<BugReportSummary> reports;
  std::optional<QString> nextCursor;  // none: the last page

  // A reports element that is not an object throws JsonFormatError.
  static BugReportPage fromJson(const QJsonObject& json, const QDateTime& now);
  bool operator==(const BugReportPage&) const = default;
};

namespace bug_report_json {
// An ISO 8601 date-time (a zone reads as UTC, none as local time); missing or
// unparsable: now. A value that is not text throws JsonFormatError.
QDateTime timestamp(const QJsonObject& json, const QString& key, const QDateTime& now);
// A signal value as text: null "", numbers in their shortest form, true "true".
QString signalText(const QJsonValue& value);
}  // namespace bug_report_json

}  // namespace lk
