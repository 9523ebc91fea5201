# The settings controller's load (nine NAS reads) against one read, every answer
# after the same delay.
lk_add_bench(settings_load_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_load_bench.cpp
  DEPS lk_feature_settings_controller lk_fakes lk_test_support)
