# A 1 GiB save to device from a fake-nas process: peak memory growth.
lk_add_bench(save_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/save_bench.cpp
  DEPS lk_feature_files_save lk_feature_files_repository lk_fakes lk_test_support Qt6::Network)
if(TARGET save_bench)
  target_compile_definitions(save_bench PRIVATE LK_FAKE_NAS_BINARY="${CMAKE_BINARY_DIR}/bin/fake-nas")
  if(TARGET fake-nas)
    add_dependencies(save_bench fake-nas)
  endif()
endif()
