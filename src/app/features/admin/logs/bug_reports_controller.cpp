/*
 * Pages the bug reports by cursor into one state value for QML and carries status changes to the
 * NAS. The first load, retry, a filter change and a switch of NAS all run fetch(true), which
 * replaces the rows, while loadMore runs fetch(false), which appends. Changes are made on a copy
 * of the state that setState swaps in whole. A counter raised by each reset lets a read that was
 * overtaken during its await drop its result.
 */
#include "features/admin/logs/bug_reports_controller.h"

#include <QMetaObject>
#include <QVariantMap>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/theme/components/relative_time.h"
#include "core/utils/timer_source.h"
#include "features/settings/settings_repository.h"

namespace lk {

namespace {

// Turns a missing repository into an ApiException, so fetch and setStatus report "not connected"
// through the same catch as a refusal by the NAS.
std::shared_ptr<SettingsRepository> repositoryOf(const AdminListDeps& deps) {
  std::shared_ptr<SettingsRepository> repository = deps.repository ? deps.repository() : nullptr;
  if (!repository)
    throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                       QString::fromLatin1(api_codes::kNotConnectedMessage));
  return repository;
}

// Matches exactly, case included. The callers treat nullopt differently: chooseFilter takes it as
// no filter, changeStatus sends nothing.
std::optional<BugReportStatus> statusNamed(const QString& name) {
  if (name == QStringLiteral("open")) return BugReportStatus::open;
  if (name == QStringLiteral("acknowledged")) return BugReportStatus::acknowledged;
  if (name == QStringLiteral("closed")) return BugReportStatus::closed;
  return std::nullopt;
}

}  // namespace

// Platform "linux", version "1.0.6" and an empty route give "linux • v1.0.6".
QString bugReportRowLine(const BugReportSummary& row) {
  QStringList parts{row.platform, QStringLiteral("v") + row.appVersion};
  if (!row.route.isEmpty()) parts.append(row.route);
  return parts.join(QStringLiteral(" • "));
}

QVariantList BugReportsState::itemsForQml() const {
  QVariantList out;
  for (const BugReportSummary& row : items) {
    out.append(QVariantMap{{QStringLiteral("id"), row.id},
                           {QStringLiteral("description"), row.description},
                           {QStringLiteral("line"), bugReportRowLine(row)},
                           {QStringLiteral("status"), bugReportStatusName(row.status)},
                           {QStringLiteral("statusLabel"), bugReportStatusLabel(row.status)},
                           {QStringLiteral("statusTone"), bugReportStatusTone(row.status)},
                           {QStringLiteral("createdAt"), row.createdAt}});
  }
  return out;
}

QString BugReportsState::statusFilterName() const {
  return statusFilter ? bugReportStatusName(*statusFilter) : QStringLiteral("all");
}

BugReportsController::BugReportsController(AdminListDeps deps, std::function<void(const QString&)> invalidateDetail,
                                           QObject* parent)
    : QObject(parent), deps_(std::move(deps)), invalidateDetail_(std::move(invalidateDetail)) {
  // Queued, so the first read starts from the event loop, after the creator has had the chance to
  // connect to stateChanged. Qt drops the call if the controller is destroyed before then.
  QMetaObject::invokeMethod(
      this, [this] { scope_.start(fetch(true)); }, Qt::QueuedConnection);
}

BugReportsController::~BugReportsController() = default;

void BugReportsController::setState(BugReportsState next) {
  // An equal state emits nothing, so QML bindings are not evaluated again for it.
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

QCoro::Task<void> BugReportsController::fetch(bool reset) {
  // Only a reset raises the counter. A further page begun at generation 3 is dropped if a filter
  // change raises it to 4 before the reply.
  if (reset) ++generation_;
  const int generation = generation_;
  BugReportsState loading = state_;
  loading.isLoading = reset;
  loading.isLoadingMore = !reset;
  loading.error.reset();
  setState(std::move(loading));
  std::optional<QString> cursor;
  if (!reset) cursor = state_.nextCursor;
  const std::optional<BugReportStatus> filter = state_.statusFilter;
  const QString nasId = deps_.activeNasId ? deps_.activeNasId() : QString();
  std::optional<BugReportPage> page;
  std::optional<QString> error;
  try {
    std::shared_ptr<SettingsRepository> repository = repositoryOf(deps_);
    auto read = co_await scope_(repository->getBugReports(cursor, filter));
    page = std::move(read);
  } catch (const ApiException& e) {
    error = e.message();
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("bugreports"));
    error = QString::fromLatin1(kLoadFailed);
  }
  // The flags are left alone here because they now belong to the newer read.
  if (generation != generation_) co_return;
  // Copied again after the await, so a status changed in the meantime by setStatus is not
  // overwritten with old rows.
  BugReportsState next = state_;
  next.isLoading = false;
  next.isLoadingMore = false;
  next.error = error;
  // A failed read keeps the rows, cursor and hasMore, so loadMore can ask for the same page again.
  if (page) {
    if (reset)
      next.items = page->reports;
    else
      next.items.append(page->reports);
    next.nextCursor = page->nextCursor;
    next.hasMore = page->nextCursor.has_value();
    next.nasId = nasId;
  }
  setState(std::move(next));
}

QCoro::Task<void> BugReportsController::setStatusFilter(std::optional<BugReportStatus> status) {
  // The filter must be in the state before fetch runs, since fetch takes it from there. The old
  // rows stay until the new page arrives.
  BugReportsState next = state_;
  next.statusFilter = status;
  next.nextCursor.reset();
  next.error.reset();
  setState(std::move(next));
  co_await scope_(fetch(true));
}

QCoro::Task<void> BugReportsController::setStatus(QString id, BugReportStatus status) {
  try {
    std::shared_ptr<SettingsRepository> repository = repositoryOf(deps_);
    auto updated = co_await scope_(repository->setBugReportStatus(id, status));
    BugReportsState next = state_;
    // Takes the status from the reply, not the one asked for. A row that no longer fits the filter
    // stays until the next reset, and an id not in the list changes no row.
    for (BugReportSummary& row : next.items)
      if (row.id == id) row.status = updated.status;
    next.error.reset();
    setState(std::move(next));
    if (invalidateDetail_) invalidateDetail_(id);
  } catch (const ApiException& e) {
    BugReportsState next = state_;
    next.error = e.message();
    setState(std::move(next));
  }
}

void BugReportsController::loadMore() {
  // The isLoadingMore check keeps two reads of the same cursor from appending one page twice.
  if (!state_.hasMore || state_.isLoadingMore) return;
  scope_.start(fetch(false));
}

void BugReportsController::retry() { scope_.start(fetch(true)); }

void BugReportsController::chooseFilter(const QString& name) { scope_.start(setStatusFilter(statusNamed(name))); }

void BugReportsController::changeStatus(const QString& id, const QString& status) {
  const std::optional<BugReportStatus> chosen = statusNamed(status);
  if (chosen) scope_.start(setStatus(id, *chosen));
}

void BugReportsController::shown() {
  const QString active = deps_.activeNasId ? deps_.activeNasId() : QString();
  // An empty nasId means no page has arrived yet, so there are no rows of another NAS to replace.
  if (state_.nasId.isEmpty() || state_.nasId == active) return;
  scope_.start(fetch(true));
}

QString BugReportsController::relativeLabel(const QDateTime& then) const {
  return relativeTime(then, deps_.timers ? deps_.timers->now() : QDateTime::currentDateTime());
}

}  // namespace lk
