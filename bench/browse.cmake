# Opening and paging in a folder of 10,000 and of 100,000 entries through the file
# browser, against fetching and parsing the same pages with the repository alone.
lk_add_bench(browse_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/browse_bench.cpp
  DEPS lk_feature_files_browser lk_fakes lk_test_support)
