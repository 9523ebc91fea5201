# The connection manager: the route to the active NAS, its checks and its dial.
set(_lk_connmgr ${CMAKE_CURRENT_LIST_DIR})

# Needs the discovery targets, which are defined late (deferred) as well; defer once
# more so this runs after them.
function(_lk_connmgr_targets dir)
  if(NOT TARGET lk_core_network_discovery OR NOT TARGET lk_core_api_tokens OR NOT TARGET lk_core_p2p_client)
    message(STATUS "connmgr: waiting for lk_core_network_discovery, lk_core_api_tokens and lk_core_p2p_client")
    return()
  endif()
  lk_add_library(lk_core_network_connection
    SOURCES
      ${dir}/connection_manager.cpp ${dir}/connection_manager.h
      ${dir}/route_resolution.cpp ${dir}/p2p_dial.cpp
      ${dir}/connection_support.h ${dir}/shared_pending.h
      ${dir}/nas_account_services.cpp ${dir}/nas_account_services.h
      ${dir}/recovery_acknowledgement.cpp ${dir}/recovery_acknowledgement.h
    DEPS lk_core_network_discovery lk_core_network_policies lk_core_network_identity lk_core_api_tokens lk_core_p2p_client
         lk_core_network_p2p_stats
         lk_core_bugreport)

  lk_add_test(lk_core_network_connection_test
    SOURCES
      ${dir}/connection_manager_test_fixture.cpp ${dir}/connection_manager_test_fixture.h
      ${dir}/connection_manager_test.cpp
      ${dir}/connection_manager_ops_test.cpp
      ${dir}/connection_manager_refresh_test.cpp
      ${dir}/connection_manager_dial_test.cpp
    DEPS lk_core_network_connection lk_fakes
    LABELS integration)
endfunction()
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL cmake_language DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _lk_connmgr_targets \"${_lk_connmgr}\")")
