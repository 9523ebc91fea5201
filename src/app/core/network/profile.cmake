# Connection profile and state, the NAS device record and NAS ports, the remembered
# local NAS, and the URL checks for addresses that arrive from outside.
set(_lk_profile ${CMAKE_CURRENT_LIST_DIR})

lk_add_library(lk_core_network_profile
  SOURCES
    ${_lk_profile}/nas_recovery.cpp ${_lk_profile}/nas_recovery.h
    ${_lk_profile}/nas_connection_state.cpp ${_lk_profile}/nas_connection_state.h
    ${_lk_profile}/connection_profile.cpp ${_lk_profile}/connection_profile.h
    ${_lk_profile}/route_urls.cpp ${_lk_profile}/route_urls.h
    ${_lk_profile}/nas_device.cpp ${_lk_profile}/nas_device.h
    ${_lk_profile}/local_claim_info.cpp ${_lk_profile}/local_claim_info.h
    ${_lk_profile}/local_nas_port.cpp ${_lk_profile}/local_nas_port.h
  DEPS lk_core_p2p_details lk_core_storage lk_core_bugreport Qt6::Network)

lk_add_test(lk_core_network_profile_test
  SOURCES
    ${_lk_profile}/connection_profile_test.cpp
    ${_lk_profile}/route_urls_test.cpp
    ${_lk_profile}/nas_device_test.cpp
  DEPS lk_core_network_profile)

# The NAS probes and the local NAS finder, over our HTTP client.
lk_add_library(lk_core_network_probes
  SOURCES ${_lk_profile}/nas_probes.cpp ${_lk_profile}/nas_probes.h
  DEPS lk_core_network_profile lk_core_http lk_core_bugreport)

lk_add_test(lk_core_network_probes_test
  SOURCES ${_lk_profile}/nas_probes_test.cpp
  DEPS lk_core_network_probes lk_fakes
  LABELS integration)
