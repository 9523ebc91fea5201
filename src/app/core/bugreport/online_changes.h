#pragma once

#include <QObject>

namespace lk {

// One event per change of the device's online state.
class OnlineChanges : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  void add(bool online) { emit changed(online); }

signals:
  void changed(bool online);
};

}  // namespace lk
