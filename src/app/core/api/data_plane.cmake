# The data plane: on-demand sessions to the account's other NAS devices, their
# sign-in at the NAS, and the account-card entry they are made from.
set(_lk_data_plane ${CMAKE_CURRENT_LIST_DIR})

# Builds on the endpoint resolver (defined late, deferred): defer once more so this
# runs after it.
function(_lk_data_plane_targets dir)
  if(NOT TARGET lk_core_network_discovery OR NOT TARGET lk_core_api_nas_client OR NOT TARGET lk_core_p2p_client
     OR NOT TARGET lk_core_identity)
    message(STATUS "data plane: waiting for the resolver, the NAS client, the P2P client and the identity")
    return()
  endif()
  lk_add_library(lk_core_api_data_plane
    SOURCES
      ${dir}/data_plane_card_entry.cpp ${dir}/data_plane_card_entry.h
      ${dir}/data_plane_account.cpp ${dir}/data_plane_account.h
      ${dir}/nas_plane_recognize.cpp ${dir}/nas_plane_recognize.h
      ${dir}/nas_data_plane.cpp ${dir}/nas_data_plane.h
    DEPS lk_core_api_nas_client lk_core_api_tokens lk_core_api_errors lk_core_network_discovery
         lk_core_network_policies lk_core_network_identity lk_core_p2p_client lk_core_identity lk_core_bugreport
         lk_core_http)

  lk_add_test(lk_core_api_data_plane_test
    SOURCES
      ${dir}/nas_data_plane_test.cpp
      ${dir}/nas_plane_recognize_test.cpp
    DEPS lk_core_api_data_plane lk_core_storage lk_fakes
    LABELS integration)
endfunction()
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL cmake_language DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _lk_data_plane_targets \"${_lk_data_plane}\")")
