/*
 * Pages the audit log by row offset into one state value for QML, optionally narrowed to an
 * action. Resets start at offset 0 and replace the entries; loadMore continues from the stored
 * offset and appends. Both go through fetch, which marks the state as loading, awaits the
 * repository and then merges the page into a fresh copy of the state. A reset raises the
 * generation, and a read that finds it changed after its await discards its result.
 */
#include "features/admin/logs/logs_controller.h"

#include <QMetaObject>
#include <QVariantMap>

#include "core/api/api_exception.h"
#include "core/theme/components/relative_time.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/timer_source.h"
#include "features/settings/settings_repository.h"

namespace lk {

QVariantList LogsState::entriesForQml() const {
  QVariantList out;
  for (const AuditLogEntry& entry : entries) {
    out.append(QVariantMap{{QStringLiteral("id"), entry.id},
                           {QStringLiteral("action"), entry.action},
                           {QStringLiteral("line"), auditLine(entry)},
                           {QStringLiteral("createdAt"), entry.createdAt}});
  }
  return out;
}

QString auditLine(const AuditLogEntry& entry) {
  QStringList parts;
  // Without a target type the target id is left out too. A missing user id reads as "system".
  if (!entry.targetType.isEmpty()) parts.append(entry.targetType + QLatin1Char(':') + entry.targetId);
  parts.append(entry.userId ? QStringLiteral("by ") + *entry.userId : QStringLiteral("system"));
  if (entry.ipAddress) parts.append(*entry.ipAddress);
  return parts.join(QStringLiteral(" • "));
}

LogsController::LogsController(AdminListDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  QMetaObject::invokeMethod(
      this, [this] { scope_.start(fetch(true)); }, Qt::QueuedConnection);
}

LogsController::~LogsController() = default;

void LogsController::setState(LogsState next) {
  if (next == state_) return;
  state_ = std::move(next);
  emit stateChanged();
}

QCoro::Task<void> LogsController::fetch(bool reset) {
  if (reset) ++generation_;
  const int generation = generation_;
  LogsState loading = state_;
  loading.isLoading = reset;
  loading.isLoadingMore = !reset;
  loading.error.reset();
  setState(std::move(loading));
  const qint64 offset = reset ? 0 : state_.offset;
  std::optional<QString> action;
  // An empty filter is passed as no value, so the repository gets nullopt and not an empty action
  // name.
  if (!state_.actionFilter.isEmpty()) action = state_.actionFilter;
  const QString nasId = deps_.activeNasId ? deps_.activeNasId() : QString();
  std::optional<QList<AuditLogEntry>> page;
  std::optional<QString> error;
  try {
    std::shared_ptr<SettingsRepository> repository = deps_.repository ? deps_.repository() : nullptr;
    if (!repository)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    auto rows = co_await scope_(repository->getAdminLogs(action, offset));
    page = std::move(rows);
  } catch (const ApiException& e) {
    error = e.message();
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("logs"));
    error = QString::fromLatin1(kLoadFailed);
  }
  // Without this check a slow reply for an earlier filter could replace the entries of the current
  // one.
  if (generation != generation_) co_return;
  LogsState next = state_;
  next.isLoading = false;
  next.isLoadingMore = false;
  next.error = error;
  // On failure the entries and offset stay as they were, so the next loadMore asks for the same
  // page.
  if (page) {
    if (reset)
      next.entries = *page;
    else
      next.entries.append(*page);
    // Moves on by the rows received: 50 rows at offset 0 give 50, then 20 more give 70.
    next.offset = offset + page->size();
    // A full page is the only sign of more. A log of exactly 50 entries therefore costs one extra
    // read, whose empty page sets this to false.
    next.hasMore = page->size() == kPageSize;
    next.nasId = nasId;
  }
  setState(std::move(next));
}

void LogsController::loadMore() {
  if (!state_.hasMore || state_.isLoadingMore) return;
  scope_.start(fetch(false));
}

void LogsController::retry() { scope_.start(fetch(true)); }

void LogsController::setActionFilter(const QString& filter) {
  // Stored before the fetch starts, because fetch reads the filter from the state.
  LogsState next = state_;
  next.actionFilter = filter;
  next.error.reset();
  setState(std::move(next));
  scope_.start(fetch(true));
}

void LogsController::shown() {
  const QString active = deps_.activeNasId ? deps_.activeNasId() : QString();
  // Before the first successful read nasId is empty, and showing the tab then starts nothing.
  if (state_.nasId.isEmpty() || state_.nasId == active) return;
  scope_.start(fetch(true));
}

QString LogsController::relativeLabel(const QDateTime& then) const {
  return relativeTime(then, deps_.timers ? deps_.timers->now() : QDateTime::currentDateTime());
}

}  // namespace lk
