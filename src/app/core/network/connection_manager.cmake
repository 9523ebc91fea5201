# The connection manager: the route to the active NAS, its checks and its dial.
set(_lk_connmgr ${CMAKE_CURRENT_LIST_DIR})

lk_add_library(lk_core_network_connection
  SOURCES
    ${_lk_connmgr}/connection_manager.cpp ${_lk_connmgr}/connection_manager.h
    ${_lk_connmgr}/route_resolution.cpp ${_lk_connmgr}/p2p_dial.cpp
    ${_lk_connmgr}/nas_account_services.cpp ${_lk_connmgr}/nas_account_services.h
    ${_lk_connmgr}/recovery_acknowledgement.cpp ${_lk_connmgr}/recovery_acknowledgement.h
  DEPS lk_core_network_discovery lk_core_network_route_state lk_core_network_identity lk_core_api_tokens
       lk_core_p2p_client lk_core_network_p2p_stats lk_core_bugreport)

lk_add_test(lk_core_network_connection_test
  SOURCES
    ${_lk_connmgr}/connection_manager_test.cpp
    ${_lk_connmgr}/connection_manager_ops_test.cpp
    ${_lk_connmgr}/connection_manager_refresh_test.cpp
    ${_lk_connmgr}/connection_manager_dial_test.cpp
  DEPS lk_test_connection_manager
  LABELS integration)

# The dial over the library binding, on stub libraries.
lk_add_test(lk_core_network_ffi_dial_test
  SOURCES ${_lk_connmgr}/connection_manager_ffi_dial_test.cpp
  DEPS lk_test_connection_manager lk_core_p2p_ffi
  LABELS integration)
lk_use_p2p_stubs(lk_core_network_ffi_dial_test)

# Over the real library, opened from beside the test binary.
lk_add_test(lk_core_network_p2p_library_it_test
  SOURCES ${_lk_connmgr}/connection_manager_p2p_library_test.cpp
  DEPS lk_test_connection_manager lk_core_p2p_ffi lk_fakes_p2p Qt6::Network
  LABELS integration)
if(TARGET lk_core_network_p2p_library_it_test)
  target_compile_definitions(lk_core_network_p2p_library_it_test PRIVATE LK_P2P_LIBRARY="$<TARGET_FILE:larkspenp2p>")
  add_dependencies(lk_core_network_p2p_library_it_test larkspenp2p)
  lk_heavy_target(lk_core_network_p2p_library_it_test)
endif()
