#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/shell/error_notice_once.h"
#include "core/utils/task_scope.h"

namespace lk {

class NoticeQueue;
class SettingsController;

struct AdminPanelDeps {
  // The settings controller there is now (sign-in may replace it); none once the graph went.
  std::function<SettingsController*()> controller;
  // Runs `replaced` (while context lives) each time the controller is replaced.
  std::function<void(QObject* context, std::function<void()> replaced)> watchReplaced;
  NoticeQueue* notices = nullptr;  // outlives the model
};

// The admin panel's page model over the shared settings state: the first reload,
// the error snack bar of each new error, the drive and task cards as drawn, and the
// task operations with their own snack bar. Owned by (and gone with) the page.
class AdminPanelModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList driveCards READ driveCards NOTIFY changed)
  Q_PROPERTY(QVariantList taskCards READ taskCards NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)

public:
  explicit AdminPanelModel(AdminPanelDeps deps, QObject* parent = nullptr);
  ~AdminPanelModel() override;

  // Each drive: id, name, available, and the card's tone, indexLine, unreadableOnly,
  // fraction, usageLine and chip.
  QVariantList driveCards() const;
  // Each task: id, name, label, line, enabled, running.
  QVariantList taskCards() const;
  bool loading() const;

  // Posts the reload to the event loop: it runs only while the page is still there.
  Q_INVOKABLE void start();
  // The pull-to-refresh's reload (a running one is joined).
  Q_INVOKABLE void reload();

  // The kinds the add dialog offers now, each {name, label}; and the presets {cron, label}.
  Q_INVOKABLE QVariantList offeredKinds() const;
  Q_INVOKABLE static QVariantList presets();
  Q_INVOKABLE static QString taskLabel(const QString& name);

  Q_INVOKABLE void toggleTask(const QString& taskId);
  // "<label> ran successfully" once the NAS took the run.
  Q_INVOKABLE void runTaskNow(const QString& taskId);
  Q_INVOKABLE void deleteTask(const QString& taskId);
  Q_INVOKABLE void addTask(const QString& kind, const QString& cronExpr, bool enabled);

signals:
  void changed();

private:
  void follow();
  void stateChanged();
  QCoro::Task<void> toggle(QString taskId);
  QCoro::Task<void> run(QString taskId);
  QCoro::Task<void> remove(QString taskId);
  QCoro::Task<void> add(QString kind, QString cronExpr, bool enabled);

  AdminPanelDeps deps_;
  QPointer<SettingsController> followed_;
  std::unique_ptr<ErrorNoticeOnce> errors_;
  TaskScope scope_;
};

}  // namespace lk
