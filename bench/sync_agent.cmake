# Folder sync: a pass over 100,000 unchanged files against the scan alone, and a
# 256 MiB pull from the fake NAS against chunking and hashing the same bytes locally.
lk_add_bench(sync_agent_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_agent_bench.cpp
  DEPS lk_feature_sync lk_fakes lk_test_support lk_core_storage)
