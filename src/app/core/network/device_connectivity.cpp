#include "core/network/device_connectivity.h"

#include <QPointer>

#include <algorithm>

namespace lk {

DeviceConnectivity::DeviceConnectivity(ConnectivityService& service, QObject* parent)
    : QObject(parent), service_(service) {
  run();
}

bool DeviceConnectivity::onlineFor(const ConnectivityKinds& kinds) { return hasAnyLink(kinds); }

QCoro::Task<void> DeviceConnectivity::run() {
  QPointer<DeviceConnectivity> self = this;
  const std::optional<ConnectivityKinds> kinds = co_await service_.tryCheck();
  // No subscription after a failed first check.
  if (!self || !kinds) co_return;
  set(onlineFor(*kinds));
  connect(&service_, &ConnectivityService::changed, this,
          [this](const ConnectivityKinds& next) { set(onlineFor(next)); });
}

void DeviceConnectivity::set(bool online) {
  if (online == online_) return;
  online_ = online;
  emit onlineChanged(online);
}

}  // namespace lk
