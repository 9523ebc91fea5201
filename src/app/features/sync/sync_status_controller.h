#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/realtime_events.h"
#include "core/utils/task_scope.h"
#include "features/sync/sync_api_models.h"

namespace lk {

class FilesRepository;
class SyncRepository;

// One enabled NAS sync folder with the status of its last run.
struct SyncFolderDisplay {
  SyncStatus status;
  QString displayName;
  bool operator==(const SyncFolderDisplay&) const = default;
};

// The NAS side of folder sync: every enabled sync folder with its last run. Built by
// the graph and kept for its life; the screen loads it on its first show.
class SyncStatusController : public QObject {
  Q_OBJECT
  // "loading", "error" or "data".
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  // {id, displayName, state, lastSync, conflicts}, in the NAS's order.
  Q_PROPERTY(QVariantList rows READ rowsForQml NOTIFY changed)

public:
  struct Deps {
    std::function<std::shared_ptr<SyncRepository>()> repository;
    std::function<std::shared_ptr<FilesRepository>()> files;
    std::function<QDateTime()> now;
  };

  explicit SyncStatusController(Deps deps, QObject* parent = nullptr);

  // The first load: on the first call only (the screen's first show).
  Q_INVOKABLE void start();
  // The load again (pull to refresh; the pull itself probes the NAS first).
  Q_INVOKABLE void reload() { scope_.start(refresh()); }

  QString status() const;
  QString errorMessage() const { return error_.value_or(QString()); }
  const std::optional<QList<SyncFolderDisplay>>& rows() const { return rows_; }
  QVariantList rowsForQml() const;

  QCoro::Task<void> refresh();
  // Re-reads one listed folder's status; failures are dropped.
  QCoro::Task<void> refreshFolder(QString syncFolderId);
  // A realtime event: a sync folder's change refreshes its row.
  void handleEvent(const QJsonObject& event);

  // "Never synced", "Synced just now", "Synced 5m ago", "... 3h ago", "... 2d ago".
  static QString lastSyncLabel(const std::optional<SyncRun>& run, const QDateTime& now);

signals:
  void changed();

private:
  QCoro::Task<void> load();

  Deps deps_;
  bool started_ = false;
  std::optional<QList<SyncFolderDisplay>> rows_;
  std::optional<QString> error_;
  int run_ = 0;
  TaskScope scope_;  // last
};

// Held by the status screen while it is shown: the realtime stream runs, and each sync
// event reaches the controller; after the stream was rebuilt the last event it holds
// is handed over once more. Events while the first load runs do nothing.
class SyncStatusEventWatch : public QObject {
  Q_OBJECT
public:
  SyncStatusEventWatch(RealtimeEvents* events, SyncStatusController* controller, QObject* parent = nullptr);

  // The stream came back after it ended (its loading state): the last event again.
  void restarted();

private:
  QPointer<SyncStatusController> controller_;
  QPointer<RealtimeEvents> events_;
  std::unique_ptr<RealtimeEvents::Listening> listening_;
};

}  // namespace lk
