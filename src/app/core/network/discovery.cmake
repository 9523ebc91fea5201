# Route policies, network identity, mDNS, endpoint race, LAN sweep and rediscovery.
set(_lk_net ${CMAKE_CURRENT_LIST_DIR})

lk_add_library(lk_core_network_identity
  SOURCES
    ${_lk_net}/ipv4_address.cpp ${_lk_net}/ipv4_address.h
    ${_lk_net}/network_interfaces.cpp ${_lk_net}/network_interfaces.h
    ${_lk_net}/connectivity_service.cpp ${_lk_net}/connectivity_service.h
    ${_lk_net}/client_link.cpp ${_lk_net}/client_link.h
    ${_lk_net}/device_connectivity.cpp ${_lk_net}/device_connectivity.h
    ${_lk_net}/network_identity.cpp ${_lk_net}/network_identity.h
    ${_lk_net}/interface_connectivity.cpp ${_lk_net}/interface_connectivity.h
    ${_lk_net}/network_manager_connectivity.cpp ${_lk_net}/network_manager_connectivity.h
  DEPS lk_core_utils lk_core_bugreport Qt6::Network Qt6::DBus)

lk_add_test(lk_core_network_identity_test
  SOURCES ${_lk_net}/network_identity_test.cpp
  DEPS lk_core_network_identity)

lk_add_library(lk_core_network_mdns
  SOURCES
    ${_lk_net}/mdns_client.h
    ${_lk_net}/avahi_qt_poll.cpp ${_lk_net}/avahi_qt_poll.h
    ${_lk_net}/avahi_mdns_client.cpp ${_lk_net}/avahi_mdns_client.h
    ${_lk_net}/fake_mdns_client.cpp ${_lk_net}/fake_mdns_client.h
  DEPS lk_core_utils PkgConfig::AVAHI)

lk_add_test(lk_core_network_mdns_test
  SOURCES ${_lk_net}/avahi_mdns_client_test.cpp
  DEPS lk_core_network_mdns)

# Pure policies: they only need the transport enumeration's header.
lk_add_library(lk_core_network_policies
  SOURCES
    ${_lk_net}/transport_stability_policy.cpp ${_lk_net}/transport_stability_policy.h
    ${_lk_net}/p2p_backoff_policy.cpp ${_lk_net}/p2p_backoff_policy.h
    ${_lk_net}/live_transport_health.cpp ${_lk_net}/live_transport_health.h)

lk_add_test(lk_core_network_policies_test
  SOURCES
    ${_lk_net}/transport_stability_policy_test.cpp
    ${_lk_net}/p2p_backoff_policy_test.cpp
    ${_lk_net}/live_transport_health_test.cpp
  DEPS lk_core_network_policies)

# The rest builds on the device record and probes (another fragment of this
# folder) and on the HTTP client; targets are linked by name, so order does not matter.
lk_add_library(lk_core_network_discovery
  SOURCES
    ${_lk_net}/endpoint_race.cpp ${_lk_net}/endpoint_race.h
    ${_lk_net}/lan_sweep.cpp ${_lk_net}/lan_sweep.h
    ${_lk_net}/mdns_scanner.cpp ${_lk_net}/mdns_scanner.h
    ${_lk_net}/nas_rediscovery.cpp ${_lk_net}/nas_rediscovery.h
    ${_lk_net}/discovery_platform.cpp ${_lk_net}/discovery_platform.h
  DEPS lk_core_network_probes lk_core_network_identity lk_core_network_mdns lk_core_http lk_core_bugreport)

lk_add_test(lk_core_network_discovery_test
  SOURCES
    ${_lk_net}/endpoint_race_test.cpp
    ${_lk_net}/mdns_scanner_test.cpp
    ${_lk_net}/nas_rediscovery_test.cpp
    ${_lk_net}/discovery_platform_test.cpp
  DEPS lk_core_network_discovery)

# Against the fakes over loopback sockets.
lk_add_test(lk_core_network_sweep_test
  SOURCES ${_lk_net}/lan_sweep_test.cpp ${_lk_net}/endpoint_race_loopback_test.cpp
  DEPS lk_core_network_discovery lk_fakes
  LABELS integration)
