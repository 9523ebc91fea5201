/*
 * Assembles the outside-facing parts of discovery, either inert ones for a test run or ones that
 * read this computer's real links.
 */
#include "core/network/discovery_platform.h"

#include <memory>

#include "core/network/avahi_mdns_client.h"
#include "core/network/fake_mdns_client.h"
#include "core/network/interface_connectivity.h"
#include "core/network/network_manager_connectivity.h"

namespace lk {

DiscoveryPlatform makeDiscoveryPlatform(TimerSource& timers, bool testRun) {
  DiscoveryPlatform platform;
  if (testRun) {
    platform.interfaces = std::make_unique<FixedNetworkInterfaces>();
    // A link of kind other is not none, so hasAnyLink still reports a network.
    platform.connectivity = std::make_unique<FixedConnectivityService>(ConnectivityKinds{ConnectivityKind::other});
    platform.sweepPrefixes = [] { return QStringList(); };
    platform.mdnsClientFactory = FakeMdnsClient::factory(timers, std::make_shared<FakeMdnsClient::Script>());
    return platform;
  }
  platform.interfaces = std::make_unique<QtNetworkInterfaces>();
  if (NetworkManagerConnectivity::available()) {
    platform.connectivity = std::make_unique<NetworkManagerConnectivity>();
  } else {
    // Keeps using the lister owned by platform.interfaces, so that one is created first; moving
    // the platform moves only the pointer, and the lister stays where it is.
    platform.connectivity = std::make_unique<InterfaceConnectivity>(*platform.interfaces, timers);
  }
  // Its own lister, so the prefix source never outlives what it reads.
  platform.sweepPrefixes = [] {
    QtNetworkInterfaces interfaces;
    return localNetworkPrefixes(interfaces);
  };
  // Holds timers by reference, so they must outlive the factory.
  platform.mdnsClientFactory = [&timers] { return std::make_unique<AvahiMdnsClient>(timers); };
  return platform;
}

}  // namespace lk
