# The NAS client stack: the main client of the active NAS, per-NAS and bare clients,
# their interceptors (offline guard, authentication with token renewal, response hook).
lk_add_library(lk_core_api_nas_client
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/auth_interceptor.cpp ${CMAKE_CURRENT_LIST_DIR}/auth_interceptor.h
    ${CMAKE_CURRENT_LIST_DIR}/nas_dio.cpp ${CMAKE_CURRENT_LIST_DIR}/nas_dio.h
    ${CMAKE_CURRENT_LIST_DIR}/nas_response_hook.cpp ${CMAKE_CURRENT_LIST_DIR}/nas_response_hook.h
    ${CMAKE_CURRENT_LIST_DIR}/offline_guard_interceptor.cpp ${CMAKE_CURRENT_LIST_DIR}/offline_guard_interceptor.h
  DEPS lk_core_http lk_core_api_tokens lk_core_bugreport lk_core_utils)

lk_add_test(lk_core_api_nas_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nas_dio_test.cpp
  DEPS lk_core_api_nas_client lk_core_api_errors lk_core_storage lk_fakes
  LABELS integration)
