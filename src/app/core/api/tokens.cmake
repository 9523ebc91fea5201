# NAS token stores with write epochs, JWT expiry readers, and purge generations.
lk_add_library(lk_core_api_tokens
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/token_store.cpp ${CMAKE_CURRENT_LIST_DIR}/token_store.h
    ${CMAKE_CURRENT_LIST_DIR}/nas_purge_generations.cpp ${CMAKE_CURRENT_LIST_DIR}/nas_purge_generations.h
  DEPS lk_core_storage lk_core_utils)

lk_add_test(lk_core_api_tokens_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/token_store_test.cpp
  DEPS lk_core_api_tokens)
