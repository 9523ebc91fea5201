# Per-user folders, the delete guard, the users registry and the install identity.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
lk_add_library(lk_core_identity
  SOURCES
    ${_dir}/outside_larkspen_root_error.cpp ${_dir}/outside_larkspen_root_error.h
    ${_dir}/delete_guard.cpp ${_dir}/delete_guard.h
    ${_dir}/user_namespace.cpp ${_dir}/user_namespace.h
    ${_dir}/users_registry.cpp ${_dir}/users_registry.h
    ${_dir}/device_model_source.h
    ${_dir}/install_identity.cpp ${_dir}/install_identity.h
  DEPS lk_core_utils lk_core_storage lk_core_channels lk_core_bugreport
  PRIVATE_DEPS OpenSSL::Crypto)

lk_add_test(lk_core_identity_test
  SOURCES
    ${_dir}/delete_guard_test.cpp
    ${_dir}/users_registry_test.cpp
    ${_dir}/install_identity_test.cpp
  DEPS lk_core_identity)
unset(_dir)
