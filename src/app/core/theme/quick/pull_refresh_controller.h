#pragma once

#include <QObject>
#include <QQmlEngine>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

// The refresh of AppPullRefresh: first the connection check (its outcome is not
// looked at: the list reloads on whatever route it left), then the list's own
// reload, which QML runs on probed() and reports with finish().
class PullRefreshController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
  explicit PullRefreshController(QObject* parent = nullptr);
  ~PullRefreshController() override;

  bool refreshing() const { return refreshing_; }
  // Starts a refresh; false (and nothing happens) while one runs.
  Q_INVOKABLE bool begin();
  // The reload ended (either way).
  Q_INVOKABLE void finish();

signals:
  void refreshingChanged();
  void probed();

private:
  QCoro::Task<void> checkRoute();

  bool refreshing_ = false;
  TaskScope scope_;
};

}  // namespace lk
