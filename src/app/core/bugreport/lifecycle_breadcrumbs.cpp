/*
 * Turns the application's state changes into breadcrumbs. Once attached, a signal from the source
 * reaches the slot, is mapped to a lifecycle state, and goes to the trail if that state is resumed
 * or paused; other states end there. Signal and slot are matched by name at run time, so the
 * source can be any object that declares the signal.
 */
#include "core/bugreport/lifecycle_breadcrumbs.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace lk {

namespace {
// Must stay in Qt's normalized form, since indexOfSignal does not normalize its argument.
const char kStateSignal[] = "applicationStateChanged(Qt::ApplicationState)";
}

AppLifecycleState lifecycleStateFromQt(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
      return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
  }
  // Reached only for a value outside the four cases; inactive adds no crumb.
  return AppLifecycleState::inactive;
}

LifecycleBreadcrumbs::LifecycleBreadcrumbs(std::shared_ptr<BreadcrumbTrail> trail, QObject* source)
    : trail_(std::move(trail)), source_(source ? source : QCoreApplication::instance()) {}

void LifecycleBreadcrumbs::attach() {
  if (attached_ || !source_) return;
  // By name: the application object is a QGuiApplication only in the UI process,
  // and this library does not link the GUI module.
  if (source_->metaObject()->indexOfSignal(kStateSignal) < 0) return;
  // A failed connect yields false, so attach can be tried again.
  attached_ = connect(source_, SIGNAL(applicationStateChanged(Qt::ApplicationState)), this,
                      SLOT(onApplicationStateChanged(Qt::ApplicationState)));
}

void LifecycleBreadcrumbs::detach() {
  if (!attached_) return;
  // A destroyed source has cleared the QPointer and taken its connections with it, leaving only
  // the flag to reset.
  if (source_) {
    disconnect(source_, SIGNAL(applicationStateChanged(Qt::ApplicationState)), this,
               SLOT(onApplicationStateChanged(Qt::ApplicationState)));
  }
  attached_ = false;
}

void LifecycleBreadcrumbs::onApplicationStateChanged(Qt::ApplicationState state) {
  didChangeAppLifecycleState(lifecycleStateFromQt(state));
}

void LifecycleBreadcrumbs::didChangeAppLifecycleState(AppLifecycleState state) {
  QString name;
  if (state == AppLifecycleState::resumed) {
    name = QStringLiteral("resumed");
  } else if (state == AppLifecycleState::paused) {
    name = QStringLiteral("paused");
  } else {
    return;
  }
  trail_->add(Breadcrumb(BreadcrumbKind::lifecycle, QStringLiteral("app"), name));
}

}  // namespace lk
