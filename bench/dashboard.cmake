# The dashboard's poll tick end to end against the bare vitals request, and its memory
# over many ticks.
lk_add_bench(dashboard_poll_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dashboard/dashboard_poll_bench.cpp
  DEPS lk_feature_dashboard lk_fakes lk_test_support)
