#pragma once

#include <QObject>

namespace lk::test {

// Stands in for the application object's state signal in tests.
class FakeApplication : public QObject {
  Q_OBJECT
public:
  int listeners() const { return receivers(SIGNAL(applicationStateChanged(Qt::ApplicationState))); }
signals:
  void applicationStateChanged(Qt::ApplicationState state);
};

}  // namespace lk::test
