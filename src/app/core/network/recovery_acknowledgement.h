#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace lk {

class ConnectionManager;

// Whether the user acknowledged the active NAS's recovery state. Falls back to false
// on every connection-state change, unless the new state still carries a recovery and
// the manager's profile is still the acknowledged NAS (no profile then and now counts
// as the same: the NAS on this computer found in recovery before any sign-in).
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
  std::optional<QString> deviceId_;  // none: acknowledged without a profile
  bool acknowledged_ = false;
};

}  // namespace lk
