#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/admin/logs/logs_controller.h"
#include "features/settings/bug_report_models.h"

namespace lk {

// The submitted bug reports as read so far, with their status filter.
struct BugReportsState {
  Q_GADGET
  Q_PROPERTY(QVariantList items READ itemsForQml)
  // "all", "open", "acknowledged" or "closed".
  Q_PROPERTY(QString statusFilter READ statusFilterName)
  Q_PROPERTY(bool hasMore MEMBER hasMore)
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(bool isLoadingMore MEMBER isLoadingMore)
  Q_PROPERTY(QString error READ errorText)
  Q_PROPERTY(bool hasError READ hasError)

public:
  QList<BugReportSummary> items;
  std::optional<BugReportStatus> statusFilter;
  std::optional<QString> nextCursor;
  bool hasMore = false;
  bool isLoading = true;
  bool isLoadingMore = false;
  std::optional<QString> error;
  QString nasId;  // the NAS the rows were read from (empty: none read yet)

  // {id, description, line, status, statusLabel, statusTone, createdAt} per row.
  QVariantList itemsForQml() const;
  QString statusFilterName() const;
  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  bool operator==(const BugReportsState&) const = default;
};

// A row's second line: platform • "v" + version • route (only when not empty).
QString bugReportRowLine(const BugReportSummary& row);

// The administrators' inbox of bug reports, kept for the run; it also carries out the
// detail page's status changes so the list shows them at once.
class BugReportsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::BugReportsState state READ state NOTIFY stateChanged)

public:
  static constexpr const char* kLoadFailed = "Could not load bug reports.";

  // invalidateDetail drops the detail entry of a report whose status changed.
  BugReportsController(AdminListDeps deps, std::function<void(const QString& id)> invalidateDetail,
                       QObject* parent = nullptr);
  ~BugReportsController() override;

  const BugReportsState& state() const { return state_; }

  QCoro::Task<void> fetch(bool reset);
  QCoro::Task<void> setStatusFilter(std::optional<BugReportStatus> status);
  QCoro::Task<void> setStatus(QString id, BugReportStatus status);

  Q_INVOKABLE void loadMore();
  Q_INVOKABLE void retry();
  // "all" (or anything unknown) clears the filter.
  Q_INVOKABLE void chooseFilter(const QString& name);
  Q_INVOKABLE void changeStatus(const QString& id, const QString& status);
  Q_INVOKABLE void shown();
  Q_INVOKABLE QString relativeLabel(const QDateTime& then) const;

signals:
  void stateChanged();

private:
  void setState(BugReportsState next);

  AdminListDeps deps_;
  std::function<void(const QString&)> invalidateDetail_;
  BugReportsState state_;
  int generation_ = 0;
  TaskScope scope_;
};

}  // namespace lk
