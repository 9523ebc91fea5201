# The connection manager: the route to the active NAS, its checks and its dial.
set(_lk_connmgr ${CMAKE_CURRENT_LIST_DIR})

lk_add_library(lk_core_network_connection
  SOURCES
    ${_lk_connmgr}/connection_manager.cpp ${_lk_connmgr}/connection_manager.h
    ${_lk_connmgr}/route_resolution.cpp ${_lk_connmgr}/p2p_dial.cpp
    ${_lk_connmgr}/connection_support.h ${_lk_connmgr}/shared_pending.h
    ${_lk_connmgr}/nas_account_services.cpp ${_lk_connmgr}/nas_account_services.h
    ${_lk_connmgr}/recovery_acknowledgement.cpp ${_lk_connmgr}/recovery_acknowledgement.h
  DEPS lk_core_network_discovery lk_core_network_policies lk_core_network_identity lk_core_api_tokens lk_core_p2p_client
       lk_core_network_p2p_stats
       lk_core_bugreport)

lk_add_test(lk_core_network_connection_test
  SOURCES
    ${_lk_connmgr}/connection_manager_test_fixture.cpp ${_lk_connmgr}/connection_manager_test_fixture.h
    ${_lk_connmgr}/connection_manager_test.cpp
    ${_lk_connmgr}/connection_manager_ops_test.cpp
    ${_lk_connmgr}/connection_manager_refresh_test.cpp
    ${_lk_connmgr}/connection_manager_dial_test.cpp
  DEPS lk_core_network_connection lk_fakes
  LABELS integration)
