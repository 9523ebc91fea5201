/*
 * Lists, reads and updates submitted bug reports and downloads their logs and attachments. The
 * JSON calls take the active client and its clock, send through nasFetch and hand the decoded
 * reply to the model with that time; the downloads go through bugReportBytes. Methods that take an
 * id build their path with reportPath, so an unusable id fails before anything is sent.
 */
#include "core/api/api_exception.h"
#include "core/api/nas_call.h"
#include "core/http/http_client.h"
#include "core/http/http_request.h"
#include "core/utils/json/ordered_json.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

// Sent as the limit of each list request; further reports are reached through the cursor.
constexpr int kBugReportPageSize = 25;
const QString kBugReportsPath = QStringLiteral("/api/v1/admin/bugreports");

// The report's path: its id as one segment; "", "." and ".." cannot be one.
QString reportPath(const QString& id) {
  if (!isPathSegment(id))
    throw ApiException(QStringLiteral("VALIDATION_ID_INVALID"), QStringLiteral("This id cannot be sent to the NAS"));
  // Only the id is encoded, so the slashes around it stay separators: "a/b" ends as
  // /bugreports/a%2Fb.
  return kBugReportsPath + QLatin1Char('/') + pathSegment(id);
}

}  // namespace

QCoro::Task<BugReportPage> SettingsRepository::getBugReports(std::optional<QString> cursor,
                                                             std::optional<BugReportStatus> status) {
  std::shared_ptr<HttpClient> nas = client();
  // Read before nas is moved into nasFetch, after which the pointer is empty. The time is
  // therefore that of the request, not of the reply.
  const QDateTime now = nas->timers().now();
  HttpRequest request = HttpRequest::get(kBugReportsPath);
  if (status) request.query.append({QStringLiteral("status"), bugReportStatusName(*status)});
  request.query.append({QStringLiteral("limit"), QString::number(kBugReportPageSize)});
  // An empty cursor counts as none and asks for the first page. Without a status, cursor "c1"
  // gives limit=25 and cursor=c1.
  if (cursor && !cursor->isEmpty()) request.query.append({QStringLiteral("cursor"), *cursor});
  const HttpResponse response = co_await nasFetch(std::move(nas), std::move(request));
  co_return BugReportPage::fromJson(nasJsonBody(response), now);
}

QCoro::Task<BugReportDetail> SettingsRepository::getBugReport(QString id) {
  std::shared_ptr<HttpClient> nas = client();
  const QDateTime now = nas->timers().now();
  HttpRequest request = HttpRequest::get(reportPath(id));
  const HttpResponse response = co_await nasFetch(std::move(nas), std::move(request));
  co_return BugReportDetail::fromJson(nasJsonBody(response), now);
}

// The body carries the status alone, and the returned detail is read from the NAS's reply.
QCoro::Task<BugReportDetail> SettingsRepository::setBugReportStatus(QString id, BugReportStatus status) {
  std::shared_ptr<HttpClient> nas = client();
  const QDateTime now = nas->timers().now();
  OrderedJson body = OrderedJson::object();
  body.insert(QStringLiteral("status"), bugReportStatusName(status));
  HttpRequest request = HttpRequest::patch(reportPath(id), HttpBody::fromBytes(body.toText(), "application/json"));
  const HttpResponse response = co_await nasFetch(std::move(nas), std::move(request));
  co_return BugReportDetail::fromJson(nasJsonBody(response), now);
}

QCoro::Task<QByteArray> SettingsRepository::getBugReportLogs(QString id, BugReportLogKind kind) {
  QString path = reportPath(id) + QStringLiteral("/logs");
  QList<QPair<QString, QString>> query{{QStringLiteral("which"), bugReportLogKindName(kind)}};
  const std::optional<QByteArray> bytes = co_await bugReportBytes(std::move(path), std::move(query));
  // A missing body becomes an empty array, so callers see empty logs, not an error.
  co_return bytes.value_or(QByteArray());
}

QCoro::Task<QByteArray> SettingsRepository::getBugReportAttachment(QString id, qint64 ordinal) {
  // The ordinal is a plain number and needs no encoding: id "r1" with ordinal 2 ends in
  // /r1/attachments/2.
  QString path = reportPath(id) + QStringLiteral("/attachments/") + QString::number(ordinal);
  const std::optional<QByteArray> bytes = co_await bugReportBytes(std::move(path));
  co_return bytes.value_or(QByteArray());
}

}  // namespace lk
