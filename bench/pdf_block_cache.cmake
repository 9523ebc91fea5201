# A 100 MiB PDF read end to end through the PDF block cache (reader requests and the
# fill) from a fake-nas process, against one plain ranged download of the same bytes.
lk_add_bench(pdf_block_cache_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_block_cache_bench.cpp
  DEPS lk_feature_pdf_cache lk_feature_open_cache lk_feature_files_repository lk_fakes lk_test_support Qt6::Network)
if(TARGET pdf_block_cache_bench)
  target_compile_definitions(pdf_block_cache_bench PRIVATE LK_FAKE_NAS_BINARY="${CMAKE_BINARY_DIR}/bin/fake-nas")
  if(TARGET fake-nas)
    add_dependencies(pdf_block_cache_bench fake-nas)
  endif()
endif()
