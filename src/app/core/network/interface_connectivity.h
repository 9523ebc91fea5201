#pragma once

#include "core/network/connectivity_service.h"
#include "core/network/network_interfaces.h"
#include "core/utils/timer_source.h"

namespace lk {

// Connectivity kinds from the interface list, for machines without NetworkManager
// (systemd-networkd, ifupdown, CI): Ethernet and Wi-Fi interfaces that are up,
// running and carry an IPv4 address. Changes are found by polling.
class InterfaceConnectivity final : public ConnectivityService {
  Q_OBJECT
public:
  static constexpr qint64 kPollIntervalMs = 5'000;

  InterfaceConnectivity(NetworkInterfaces& interfaces, TimerSource& timers, QObject* parent = nullptr);

  static ConnectivityKinds kindsOf(const QList<InterfaceInfo>& interfaces);

  QCoro::Task<ConnectivityKinds> check() override;

private:
  void poll();

  NetworkInterfaces& interfaces_;
  Timer timer_;
};

}  // namespace lk
