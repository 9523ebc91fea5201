# The data plane: on-demand sessions to the account's other NAS devices, their
# sign-in at the NAS, and the account-card entry they are made from.
set(_lk_data_plane ${CMAKE_CURRENT_LIST_DIR})

lk_add_library(lk_core_nas_plane
  SOURCES
    ${_lk_data_plane}/card_time.cpp ${_lk_data_plane}/card_time.h
    ${_lk_data_plane}/data_plane_card_entry.cpp ${_lk_data_plane}/data_plane_card_entry.h
    ${_lk_data_plane}/data_plane_account.cpp ${_lk_data_plane}/data_plane_account.h
    ${_lk_data_plane}/nas_plane_recognize.cpp ${_lk_data_plane}/nas_plane_recognize.h
    ${_lk_data_plane}/nas_auth_reply.cpp ${_lk_data_plane}/nas_auth_reply.h
    ${_lk_data_plane}/nas_data_plane.cpp ${_lk_data_plane}/nas_data_plane.h
  DEPS lk_core_api_nas_client lk_core_api_tokens lk_core_api_errors lk_core_network_discovery
       lk_core_network_route_state lk_core_network_identity lk_core_p2p_client lk_core_identity lk_core_bugreport
       lk_core_http)

lk_add_test(lk_core_nas_plane_test
  SOURCES
    ${_lk_data_plane}/nas_data_plane_test.cpp
    ${_lk_data_plane}/nas_plane_recognize_test.cpp
  DEPS lk_core_nas_plane lk_core_storage lk_fakes
  LABELS integration)
