/*
 * Reduces the lists of a ConnectivityService to one online flag: the constructor starts a first
 * check, and only its success leads to following later changes.
 */
#include "core/network/device_connectivity.h"

#include <algorithm>

namespace lk {

DeviceConnectivity::DeviceConnectivity(ConnectivityService& service, QObject* parent)
    : QObject(parent), service_(service) {
  scope_.start(run());
}

bool DeviceConnectivity::onlineFor(const ConnectivityKinds& kinds) { return hasAnyLink(kinds); }

QCoro::Task<void> DeviceConnectivity::run() {
  const std::optional<ConnectivityKinds> kinds = co_await scope_(service_.tryCheck());
  // No subscription after a failed first check.
  if (!kinds) co_return;
  set(onlineFor(*kinds));
  connect(&service_, &ConnectivityService::changed, this,
          [this](const ConnectivityKinds& next) { set(onlineFor(next)); });
}

void DeviceConnectivity::set(bool online) {
  // Going from wifi to ethernet leaves the flag true, so nothing is emitted.
  if (online == online_) return;
  online_ = online;
  emit onlineChanged(online);
}

}  // namespace lk
