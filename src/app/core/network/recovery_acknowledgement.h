#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace lk {

class ConnectionManager;

// Whether the user acknowledged the active NAS's recovery state. Falls back to false
// on every connection-state change, unless the new state still carries a recovery and
// the manager's profile is still the acknowledged NAS.
class RecoveryAcknowledgement : public QObject {
  Q_OBJECT
public:
  explicit RecoveryAcknowledgement(ConnectionManager& manager, QObject* parent = nullptr);
  bool acknowledged() const { return acknowledged_; }
  void acknowledge();

signals:
  void acknowledgedChanged();

private:
  void onStateChanged();
  void set(bool value);

  QPointer<ConnectionManager> manager_;
  QString deviceId_;
  bool acknowledged_ = false;
};

}  // namespace lk
