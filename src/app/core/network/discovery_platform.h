#pragma once

#include <memory>

#include "core/network/connectivity_service.h"
#include "core/network/lan_sweep.h"
#include "core/network/mdns_client.h"
#include "core/network/network_interfaces.h"
#include "core/utils/timer_source.h"

namespace lk {

// The outside-facing pieces of discovery that the composition root owns. In a test
// run every one is inert, so no test on a developer's machine multicasts, sweeps a
// real network or depends on the machine's links.
struct DiscoveryPlatform {
  std::unique_ptr<NetworkInterfaces> interfaces;
  std::unique_ptr<ConnectivityService> connectivity;
  NetworkPrefixSource sweepPrefixes;
  MdnsClientFactory mdnsClientFactory;
};

// Real: interfaces from QNetworkInterface, NetworkManager when it is on the system
// bus (else the interface list), the private /24s of this computer, Avahi.
// Test run: no interfaces, a fixed `other` link, no prefixes, an mDNS client that
// answers nothing.
DiscoveryPlatform makeDiscoveryPlatform(TimerSource& timers, bool testRun);

}  // namespace lk
