# Content-defined chunking of a 1 GiB file against a plain read and OpenSSL's SHA-256
# of it, and the three-way diff against sorting its paths.
lk_add_bench(sync_chunker_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_chunker_bench.cpp
  DEPS lk_feature_sync lk_core_utils lk_test_support)
