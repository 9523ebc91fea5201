# The notification list's paging (de-duplication) against parsing the same pages.
lk_add_bench(notifications_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/notifications_bench.cpp
  DEPS lk_feature_notifications lk_test_support)
