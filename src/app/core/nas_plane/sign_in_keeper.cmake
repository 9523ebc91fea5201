# The NAS sign-in keeper: renews stale sign-ins of every NAS of the account.
lk_add_library(lk_core_nas_plane_sign_in_keeper
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nas_sign_in_keeper.cpp ${CMAKE_CURRENT_LIST_DIR}/nas_sign_in_keeper.h
  DEPS lk_core_nas_plane lk_core_api_tokens lk_core_http lk_core_bugreport lk_core_utils)

lk_add_test(lk_core_nas_plane_sign_in_keeper_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nas_sign_in_keeper_test.cpp
  DEPS lk_core_nas_plane_sign_in_keeper lk_core_storage)

lk_add_test(lk_core_nas_plane_sign_in_keeper_renewal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nas_sign_in_keeper_renewal_test.cpp
  DEPS lk_core_nas_plane_sign_in_keeper lk_core_api_nas_client lk_core_storage lk_fakes
  LABELS integration)
