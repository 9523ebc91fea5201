# A 512 MiB PDF fetched into the open cache from a fake-nas process, against a bare
# streamed download: throughput and peak memory growth as ratios.
lk_add_bench(open_cache_bench OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/open_cache_bench.cpp
  DEPS lk_feature_open_cache lk_feature_files_repository lk_fakes lk_test_support Qt6::Network)
if(TARGET open_cache_bench)
  target_compile_definitions(open_cache_bench PRIVATE LK_FAKE_NAS_BINARY="${CMAKE_BINARY_DIR}/bin/fake-nas")
  if(TARGET fake-nas)
    add_dependencies(open_cache_bench fake-nas)
  endif()
endif()
