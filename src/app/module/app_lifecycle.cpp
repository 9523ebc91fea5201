#include "app_lifecycle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>

namespace lk {

namespace {

// A window the user sees as the application's (no pop-ups, tool tips or menus).
bool countsAsShown(const QWindow* window) {
  const Qt::WindowType type = window->type();
  if (type != Qt::Window && type != Qt::Dialog) return false;
  return window->isVisible() && !(window->windowStates() & Qt::WindowMinimized);
}

}  // namespace

AppLifecycle::AppLifecycle(QObject* parent) : QObject(parent) {
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) app->installEventFilter(this);
}

AppLifecycle::~AppLifecycle() {
  if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool AppLifecycle::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowStateChange) && watched->isWindowType() &&
      !evaluationQueued_) {
    // Once the window's own handling of the event is done.
    evaluationQueued_ = true;
    QMetaObject::invokeMethod(this, &AppLifecycle::evaluate, Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

void AppLifecycle::evaluate() {
  evaluationQueued_ = false;
  bool anyShown = false;
  for (const QWindow* window : QGuiApplication::topLevelWindows()) {
    if (countsAsShown(window)) {
      anyShown = true;
      break;
    }
  }
  // Nothing is paused before the first window was ever shown.
  if (anyShown) everShown_ = true;
  if (!everShown_) return;
  if (state_ == AppLifecycleState::resumed && !anyShown) {
    state_ = AppLifecycleState::paused;
    emit applicationStateChanged(Qt::ApplicationSuspended);
    emit paused();
  } else if (state_ == AppLifecycleState::paused && anyShown) {
    state_ = AppLifecycleState::resumed;
    emit applicationStateChanged(Qt::ApplicationActive);
    emit resumed();
  }
}

}  // namespace lk
