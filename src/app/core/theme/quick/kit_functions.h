#pragma once

#include <QObject>
#include <QQmlEngine>

namespace lk {

// Small kit rules for QML: Kit.isDesktop(width), Kit.appPullRefreshPhysics(list).
class KitFunctions : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Kit)
  QML_SINGLETON

public:
  using QObject::QObject;

  // The desktop build's device type: desktop from a window 1024 wide, tablet below.
  Q_INVOKABLE bool isDesktop(double windowWidth) const;
  // The scroll behaviour of every pull-to-refresh list: always scrollable (a list
  // shorter than its view can still be pulled), overshooting and bouncing back.
  Q_INVOKABLE void appPullRefreshPhysics(QObject* flickable) const;
};

}  // namespace lk
