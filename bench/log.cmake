lk_add_bench(log_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_bench.cpp DEPS lk_core_bugreport lk_test_support)
