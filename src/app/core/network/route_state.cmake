# What is kept about the route to one NAS and the work on it that the connection
# manager (the active NAS) and the data plane (every other NAS) share.
set(_lk_route_state ${CMAKE_CURRENT_LIST_DIR})

lk_add_library(lk_core_network_route_state
  SOURCES ${_lk_route_state}/nas_route_state.cpp ${_lk_route_state}/nas_route_state.h
  DEPS lk_core_network_policies lk_core_network_profile lk_core_network_identity lk_core_p2p_client
       lk_core_api_tokens lk_core_api_errors lk_core_http lk_core_bugreport lk_core_utils)

lk_add_test(lk_core_network_route_state_test
  SOURCES ${_lk_route_state}/nas_route_state_test.cpp
  DEPS lk_core_network_route_state lk_core_storage)
