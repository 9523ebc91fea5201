# NAS errors: ApiException, ErrorBehavior, retryWithBackoff.
lk_add_library(lk_core_api_errors
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/api_exception.cpp ${CMAKE_CURRENT_LIST_DIR}/api_exception.h
    ${CMAKE_CURRENT_LIST_DIR}/retry_with_backoff.h
    ${CMAKE_CURRENT_LIST_DIR}/nas_call.cpp ${CMAKE_CURRENT_LIST_DIR}/nas_call.h
  DEPS lk_core_http lk_core_utils)

lk_add_test(lk_core_api_errors_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_exception_test.cpp
  DEPS lk_core_api_errors)

lk_add_test(lk_core_api_errors_exchange_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_exception_exchange_test.cpp
  DEPS lk_core_api_errors lk_fakes
  LABELS integration)
