# The cloud identity: the service interface, the test substitute and the placeholder,
# the token notifier and the fresh-token function.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
lk_add_library(lk_core_cloud_identity
  SOURCES
    ${_dir}/firebase_auth_service.cpp ${_dir}/firebase_auth_service.h
    ${_dir}/mock_firebase_auth_service.cpp ${_dir}/mock_firebase_auth_service.h
    ${_dir}/firebase_token.cpp ${_dir}/firebase_token.h
  DEPS lk_core_utils lk_core_utils_shell lk_core_bugreport)

lk_add_test(lk_core_cloud_identity_test
  SOURCES ${_dir}/firebase_token_test.cpp
  DEPS lk_core_cloud_identity)
unset(_dir)
