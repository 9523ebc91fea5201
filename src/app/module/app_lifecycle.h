#pragma once

#include <QObject>

#include "core/bugreport/lifecycle_breadcrumbs.h"

namespace lk {

// The application's lifecycle on a desktop: Qt reports Inactive at every focus change
// and never Hidden, so the state follows the windows instead. Paused is every window
// hidden or minimised; resumed is one of them shown again. A focus change is neither,
// and the start is no resume. applicationStateChanged feeds the lifecycle crumbs.
class AppLifecycle : public QObject {
  Q_OBJECT
public:
  explicit AppLifecycle(QObject* parent = nullptr);
  ~AppLifecycle() override;

  AppLifecycleState state() const { return state_; }

signals:
  void resumed();
  void paused();
  // Active on a resume, Suspended on a pause.
  void applicationStateChanged(Qt::ApplicationState state);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void evaluate();

  AppLifecycleState state_ = AppLifecycleState::resumed;
  bool evaluationQueued_ = false;
  bool everShown_ = false;
};

}  // namespace lk
