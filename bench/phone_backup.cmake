# The photo backup's checksum of a 1 GiB part from a file-backed test library, against
# `openssl dgst -sha256` of the same file: time ratio and peak memory growth.
lk_add_bench(phone_backup_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/phone_backup_bench.cpp
  DEPS lk_feature_phone_backup lk_core_device_memory lk_test_support)
