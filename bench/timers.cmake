lk_add_bench(timers_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/timers_bench.cpp DEPS lk_test_support)
