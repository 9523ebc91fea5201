// The administrators' bug-report answers: any JSON text read as a list page, a single
// report and a list row. An object either reads or refuses with JsonFormatError; a page
// keeps every report of its list (a list element that is no object refuses the page), a
// cursor is never empty, every time is valid and the detail keeps each signal, crumb and
// attachment object in order.
#include <QJsonArray>
#include <QJsonObject>

#include <cstdlib>

#include "features/settings/bug_report_models.h"
#include "support/json_input.h"

namespace {

qsizetype objectCount(const QJsonValue& value) {
  qsizetype count = 0;
  for (const QJsonValue& element : value.toArray())
    if (element.isObject()) ++count;
  return count;
}

void checkStatus(lk::BugReportStatus status) {
  if (lk::bugReportStatusFromWire(lk::bugReportStatusName(status)) != status) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
  if (!json || !json->isObject()) return 0;
  const QJsonObject object = json->toObject();
  const QJsonValue reports = object.value(QStringLiteral("reports"));
  lk::fuzz::tryRead([&] {
    const lk::BugReportPage page = lk::BugReportPage::fromJson(object, lk::fuzz::kReadAt);
    if (reports.isArray() && objectCount(reports) != reports.toArray().size()) std::abort();
    if (page.reports.size() != (reports.isArray() ? reports.toArray().size() : 0)) std::abort();
    if (page.nextCursor && page.nextCursor->isEmpty()) std::abort();
    for (const lk::BugReportSummary& row : page.reports) {
      if (!row.createdAt.isValid()) std::abort();
      checkStatus(row.status);
    }
    if (!(lk::BugReportPage::fromJson(object, lk::fuzz::kReadAt) == page)) std::abort();
  });
  lk::fuzz::tryRead([&] {
    const lk::BugReportDetail report = lk::BugReportDetail::fromJson(object, lk::fuzz::kReadAt);
    if (!report.createdAt.isValid()) std::abort();
    checkStatus(report.status);
    const QJsonValue signalsValue = object.value(QStringLiteral("signals"));
    if (report.signals_.size() != (signalsValue.isObject() ? signalsValue.toObject().size() : 0)) std::abort();
    if (report.breadcrumbs.size() != objectCount(object.value(QStringLiteral("breadcrumbs")))) std::abort();
    if (report.attachments.size() != objectCount(object.value(QStringLiteral("attachments")))) std::abort();
    for (const lk::BugReportCrumb& crumb : report.breadcrumbs)
      if (!crumb.ts.isValid()) std::abort();
    if (!(lk::BugReportDetail::fromJson(object, lk::fuzz::kReadAt) == report)) std::abort();
  });
  return 0;
}
