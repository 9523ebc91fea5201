#include "core/network/recovery_acknowledgement.h"

#include "core/network/connection_manager.h"

namespace lk {

RecoveryAcknowledgement::RecoveryAcknowledgement(ConnectionManager& manager, QObject* parent)
    : QObject(parent), manager_(&manager) {
  connect(&manager, &ConnectionManager::stateChanged, this, &RecoveryAcknowledgement::onStateChanged);
}

namespace {

std::optional<QString> profileDeviceId(const ConnectionManager* manager) {
  if (!manager || !manager->profile()) return std::nullopt;
  return manager->profile()->deviceId;
}

}  // namespace

void RecoveryAcknowledgement::acknowledge() {
  deviceId_ = profileDeviceId(manager_);
  set(true);
}

void RecoveryAcknowledgement::onStateChanged() {
  if (!acknowledged_ || !manager_) return;
  const bool stillSame = manager_->state().recovery && profileDeviceId(manager_) == deviceId_;
  if (!stillSame) set(false);
}

void RecoveryAcknowledgement::set(bool value) {
  // An unchanged value emits nothing.
  if (value == acknowledged_) return;
  acknowledged_ = value;
  emit acknowledgedChanged();
}

}  // namespace lk
