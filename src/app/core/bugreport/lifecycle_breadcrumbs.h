#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

#include "core/bugreport/breadcrumb_trail.h"

namespace lk {

enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// Qt's application states: active is resumed, suspended is paused; inactive (no
// focus) and hidden (all windows hidden) add no crumb.
AppLifecycleState lifecycleStateFromQt(Qt::ApplicationState state);

// Adds "resumed" and "paused" crumbs (area "app") on the application's state changes.
class LifecycleBreadcrumbs : public QObject {
  Q_OBJECT
public:
  // source: an object with the signal applicationStateChanged(Qt::ApplicationState),
  // the application object when null (a plain QCoreApplication has none: nothing to attach to).
  explicit LifecycleBreadcrumbs(std::shared_ptr<BreadcrumbTrail> trail, QObject* source = nullptr);

  // Idempotent: a second attach does nothing, detach does nothing unless attached.
  void attach();
  void detach();
  bool attached() const { return attached_; }

  void didChangeAppLifecycleState(AppLifecycleState state);

private slots:
  void onApplicationStateChanged(Qt::ApplicationState state);

private:
  std::shared_ptr<BreadcrumbTrail> trail_;
  QPointer<QObject> source_;
  bool attached_ = false;
};

}  // namespace lk
