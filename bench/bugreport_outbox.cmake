# The bug-report outbox: a crash-safe enqueue against one plain synced write of the
# same bytes, and a flush of many due reports against listing them.
lk_add_bench(bugreport_outbox_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bugreport_outbox_bench.cpp
  DEPS lk_core_bugreport lk_test_support)
