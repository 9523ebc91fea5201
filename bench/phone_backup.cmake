# The photo backup's checksum of a 1 GiB part from a file-backed test library, against
# `openssl dgst -sha256` of the same file: time ratio and peak memory growth.
lk_add_bench(phone_backup_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/phone_backup_bench.cpp
  DEPS lk_feature_phone_backup lk_core_device_memory lk_test_support)

# Whole backup runs (2,000 small parts; one 1 GiB video) to a fake-nas process against
# `openssl dgst -sha256` of the same bytes: throughput ratio and peak memory growth.
lk_add_bench(phone_backup_run_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/phone_backup_run_bench.cpp
  DEPS lk_feature_phone_backup_run lk_feature_upload lk_core_device_memory lk_core_storage lk_fakes lk_test_support
    Qt6::Network)
if(TARGET phone_backup_run_bench)
  target_compile_definitions(phone_backup_run_bench PRIVATE LK_FAKE_NAS_BINARY="${CMAKE_BINARY_DIR}/bin/fake-nas")
  if(TARGET fake-nas)
    add_dependencies(phone_backup_run_bench fake-nas)
  endif()
endif()
