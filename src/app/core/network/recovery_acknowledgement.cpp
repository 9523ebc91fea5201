/*
 * Holds one flag tied to the device id it was given for, and rechecks that pairing whenever the
 * connection manager reports a state change.
 */
#include "core/network/recovery_acknowledgement.h"

#include "core/network/connection_manager.h"

namespace lk {

RecoveryAcknowledgement::RecoveryAcknowledgement(ConnectionManager& manager, QObject* parent)
    : QObject(parent), manager_(&manager) {
  connect(&manager, &ConnectionManager::stateChanged, this, &RecoveryAcknowledgement::onStateChanged);
}

void RecoveryAcknowledgement::acknowledge() {
  // The id is stored before the signal goes out, so listeners see both in step.
  deviceId_ = manager_ && manager_->profile() ? manager_->profile()->deviceId : QString();
  set(true);
}

void RecoveryAcknowledgement::onStateChanged() {
  if (!acknowledged_ || !manager_) return;
  const bool stillSame =
      manager_->state().recovery && manager_->profile() && manager_->profile()->deviceId == deviceId_;
  if (!stillSame) set(false);
}

void RecoveryAcknowledgement::set(bool value) {
  // An unchanged value emits nothing.
  if (value == acknowledged_) return;
  acknowledged_ = value;
  emit acknowledgedChanged();
}

}  // namespace lk
