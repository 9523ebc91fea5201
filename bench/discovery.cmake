# The LAN sweep against loopback listeners.
lk_add_bench(sweep_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sweep_bench.cpp
  DEPS lk_core_network_discovery lk_fakes lk_test_support)
