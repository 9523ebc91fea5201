# The cloud account service client and the cloud error family.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
lk_add_library(lk_core_cloud
  SOURCES
    ${_dir}/cloud_api_exception.h ${_dir}/cloud_results.h
    ${_dir}/cloud_api_client.cpp ${_dir}/cloud_api_client.h
  DEPS lk_core_utils lk_core_http lk_core_bugreport)

lk_add_test(lk_core_cloud_test
  SOURCES ${_dir}/cloud_api_client_test.cpp
  DEPS lk_core_cloud lk_fakes
  LABELS integration)
unset(_dir)
