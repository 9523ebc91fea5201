# The local identity guard: the owner of the local state, the wipe on an owner
# change, and the binding of the per-user folders with their bootstrap.
lk_add_library(lk_core_identity_guard
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/local_identity_guard.cpp ${CMAKE_CURRENT_LIST_DIR}/local_identity_guard.h
  DEPS lk_core_identity lk_core_storage lk_core_bugreport lk_core_utils)

lk_add_test(lk_core_identity_guard_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_identity_guard_test.cpp
  DEPS lk_core_identity_guard)
