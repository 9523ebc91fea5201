# The offline dirty scan over 10,000 cached copies: the fast path against a plain stat
# of the same files, the hashing path against OpenSSL's SHA-256 of them.
lk_add_bench(offline_scan_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/offline_scan_bench.cpp
  DEPS lk_feature_offline lk_test_support)
