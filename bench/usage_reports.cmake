# Reading a year of usage reports and building their chart series, against parsing the
# same JSON bytes alone.
lk_add_bench(usage_reports_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/usage_reports_bench.cpp
  DEPS lk_feature_admin_reports lk_core_utils)
