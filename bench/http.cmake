lk_add_bench(http_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp DEPS lk_core_http lk_fakes lk_test_support)
