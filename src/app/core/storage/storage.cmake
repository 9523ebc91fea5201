# Secure storage: the storage interface, the refusal-remembering wrapper, the
# libsecret backend and the in-memory backend for tests.
lk_add_library(lk_core_storage
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/secure_storage.cpp ${CMAKE_CURRENT_LIST_DIR}/secure_storage.h
    ${CMAKE_CURRENT_LIST_DIR}/refusal_remembering_storage.cpp ${CMAKE_CURRENT_LIST_DIR}/refusal_remembering_storage.h
    ${CMAKE_CURRENT_LIST_DIR}/memory_secure_storage.cpp ${CMAKE_CURRENT_LIST_DIR}/memory_secure_storage.h
    ${CMAKE_CURRENT_LIST_DIR}/libsecret_storage.cpp ${CMAKE_CURRENT_LIST_DIR}/libsecret_storage.h
  DEPS lk_core_utils
  PRIVATE_DEPS Qt6::Concurrent PkgConfig::SECRET)

lk_add_test(lk_core_storage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/refusal_remembering_storage_test.cpp
  DEPS lk_core_storage)

lk_add_test(lk_core_storage_keyring_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libsecret_storage_test.cpp
  DEPS lk_core_storage PkgConfig::SECRET
  LABELS integration)
