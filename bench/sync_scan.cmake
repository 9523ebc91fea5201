# The local indexer over 100,000 files: an unchanged scan (checksums reused) against a
# plain recursive stat walk of the same tree, and a first scan (every file hashed)
# against `openssl dgst -sha256` of the same files.
lk_add_bench(sync_scan_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_scan_bench.cpp
  DEPS lk_feature_sync lk_core_utils lk_test_support)
