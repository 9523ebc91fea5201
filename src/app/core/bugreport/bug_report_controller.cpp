/*
 * Freezes logs, crumbs and signals into a draft, joins the draft with the sheet's input into a
 * report, and passes the report to the outbox or the by-hand sink. The usual order is openDraft,
 * then build, then submit or email; build leaves the draft untouched, so one draft can be built
 * more than once. Drafting tolerates an absent registry, trail or log buffer, while submit throws
 * without an outbox.
 */
#include "core/bugreport/bug_report_controller.h"

#include <stdexcept>

#include "core/bugreport/breadcrumb_trail.h"
#include "core/bugreport/log_buffer.h"
#include "core/bugreport/outbox.h"
#include "core/bugreport/programming_error.h"
#include "core/bugreport/redaction.h"
#include "core/bugreport/signal_registry.h"

namespace lk {

// The store is given deps_.appSupportDir, not the moved-from parameter. That relies on deps_ being
// declared before tabStore_ in the class.
BugReportController::BugReportController(Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), tabStore_(deps_.appSupportDir) {}

int BugReportController::requestOpen() {
  // Kept in a local because a directly connected slot may call requestOpen again during the emit
  // and move the counter on.
  const int before = openRequests_;
  ++openRequests_;
  emit openRequestsChanged();
  return before;
}

ReportDraft BugReportController::openDraft(std::optional<Attachment> screenshot) const {
  ReportDraft draft;
  draft.id = newReportId();
  draft.createdAt = (deps_.now ? deps_.now() : QDateTime::currentDateTimeUtc()).toUTC();
  // Copies: what is logged while the sheet is open stays out of the draft.
  if (deps_.registry) draft.signalValues = deps_.registry->snapshot();
  if (deps_.trail) draft.breadcrumbs = deps_.trail->snapshot();
  if (deps_.logBuffer) {
    draft.logs = deps_.logBuffer->snapshot();
    draft.previousSession = deps_.logBuffer->previousSession();
  }
  draft.screenshot = std::move(screenshot);
  return draft;
}

BugReport BugReportController::build(const ReportDraft& draft, const QList<Attachment>& attachments,
                                     const QString& contact, const QString& description) const {
  qsizetype images = 0;
  for (const Attachment& a : attachments) {
    if (a.kind == AttachmentKind::image) ++images;
  }
  if (images > kMaxImages) throw std::invalid_argument("at most 4 images");
  // Masking comes before measuring, so the limit applies to the text that is stored.
  const QString masked = redactSecrets(description);
  if (masked.toUtf8().size() > kMaxTextBytes) throw std::invalid_argument("text exceeds 32768 bytes");

  // Two passes keep the given order inside both groups: image a, screenshot s1, image b,
  // screenshot s2 becomes s1, s2, a, b.
  QList<Attachment> ordered;
  ordered.reserve(attachments.size());
  for (const Attachment& a : attachments) {
    if (a.kind == AttachmentKind::screenshot) ordered.append(a);
  }
  for (const Attachment& a : attachments) {
    if (a.kind != AttachmentKind::screenshot) ordered.append(a);
  }

  BugReport::Fields fields;
  fields.id = draft.id;
  fields.createdAt = draft.createdAt;
  fields.text = masked;
  fields.signalValues = draft.signalValues;
  fields.breadcrumbs = draft.breadcrumbs;
  fields.currentLogs = draft.logs;
  fields.previousSessionLogs = draft.previousSession;
  fields.attachments = std::move(ordered);
  // Asked for here and not in openDraft, so a change of user while the sheet is open shows in the
  // report.
  if (deps_.reporterUid) fields.reporterUid = deps_.reporterUid();
  const QString trimmed = contact.trimmed();
  if (!trimmed.isEmpty()) fields.contact = trimmed;
  return BugReport(std::move(fields));
}

QCoro::Task<void> BugReportController::submit(BugReport report) {
  if (!deps_.outbox) throw std::logic_error("BugReportController: no outbox");
  // If enqueue throws, the exception leaves through this task and no delivery is started.
  co_await scope_(deps_.outbox->enqueue(std::move(report)));
  scope_.start(flushQuietly());
}

// Relies on submit having checked the outbox for null before starting it.
QCoro::Task<void> BugReportController::flushQuietly() {
  try {
    co_await scope_(deps_.outbox->flush());
  } catch (...) {
    // The outbox keeps the report and tries again on its own schedule.
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
  }
}

QCoro::Task<SinkResult> BugReportController::email(BugReport report) {
  if (!deps_.fileShare) {
    SinkResult none;
    none.status = SinkStatus::permanent;
    none.message = QStringLiteral("no share path on this device");
    co_return none;
  }
  auto result = co_await scope_(deps_.fileShare->send(std::move(report)));
  co_return result;
}

QCoro::Task<std::optional<double>> BugReportController::loadTabFraction() {
  std::optional<double> value;
  try {
    const std::optional<QString> text = tabStore_.read();
    // Without stored text, value stays empty and the caller gets none.
    if (text) value = TabPositionStore::clamped(TabPositionStore::parseNumber(*text));
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
  }
  co_return value;
}

QCoro::Task<void> BugReportController::saveTabFraction(double fraction) {
  const std::optional<double> value = TabPositionStore::clamped(fraction);
  // A fraction that cannot be clamped leaves the earlier stored position in place.
  if (value) tabStore_.write(TabPositionStore::formatFraction(*value));
  co_return;
}

}  // namespace lk
