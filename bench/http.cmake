lk_add_bench(http_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp DEPS lk_core_api_nas_client lk_core_storage lk_fakes lk_test_support)
