# A 1 GiB pinned file cached by an offline pass from a fake-nas process, against a bare
# streamed download plus OpenSSL's SHA-256 of it: time and peak memory growth as ratios.
lk_add_bench(offline_cache_bench OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/offline_cache_bench.cpp
  DEPS lk_feature_offline lk_feature_files_repository lk_fakes lk_test_support Qt6::Network)
if(TARGET offline_cache_bench)
  target_compile_definitions(offline_cache_bench PRIVATE LK_FAKE_NAS_BINARY="${CMAKE_BINARY_DIR}/bin/fake-nas")
  if(TARGET fake-nas)
    add_dependencies(offline_cache_bench fake-nas)
  endif()
endif()
