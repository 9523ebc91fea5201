#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/settings/settings_models.h"

namespace lk {

class SettingsRepository;
class TimerSource;

// The audit log as read so far, with its action filter.
struct LogsState {
  Q_GADGET
  Q_PROPERTY(QVariantList entries READ entriesForQml)
  Q_PROPERTY(QString actionFilter MEMBER actionFilter)
  Q_PROPERTY(bool hasMore MEMBER hasMore)
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(bool isLoadingMore MEMBER isLoadingMore)
  Q_PROPERTY(QString error READ errorText)
  Q_PROPERTY(bool hasError READ hasError)

public:
  QList<AuditLogEntry> entries;
  QString actionFilter;
  qint64 offset = 0;
  bool hasMore = true;
  bool isLoading = true;
  bool isLoadingMore = false;
  std::optional<QString> error;
  // The NAS the entries were read from (empty: none read yet).
  QString nasId;

  // {id, action, line, createdAt} per entry.
  QVariantList entriesForQml() const;
  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  bool operator==(const LogsState&) const = default;
};

// The second line of an entry's card: "share:42 • by u1", "system • 10.0.0.5".
QString auditLine(const AuditLogEntry& entry);

struct AdminListDeps {
  TimerSource* timers = nullptr;
  // The active NAS's settings repository, asked at each read (none: not connected).
  std::function<std::shared_ptr<SettingsRepository>()> repository;
  // The active NAS's id (empty: none).
  std::function<QString()> activeNasId;
};

// The audit log's pages, kept for the run. Only the newest first-page read and the
// further pages read after it change the state.
class LogsController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::LogsState state READ state NOTIFY stateChanged)

public:
  static constexpr int kPageSize = 50;
  static constexpr const char* kLoadFailed = "Could not load logs.";

  // Schedules the first page for the next event-loop turn.
  explicit LogsController(AdminListDeps deps, QObject* parent = nullptr);
  ~LogsController() override;

  const LogsState& state() const { return state_; }

  QCoro::Task<void> fetch(bool reset);
  Q_INVOKABLE void loadMore();
  Q_INVOKABLE void retry();
  Q_INVOKABLE void setActionFilter(const QString& filter);
  // The tab is shown: entries read from another NAS than the active one start over.
  Q_INVOKABLE void shown();
  // The time since then, as the list shows it.
  Q_INVOKABLE QString relativeLabel(const QDateTime& then) const;

signals:
  void stateChanged();

private:
  void setState(LogsState next);

  AdminListDeps deps_;
  LogsState state_;
  int generation_ = 0;
  TaskScope scope_;
};

}  // namespace lk
