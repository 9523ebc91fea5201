# A 1 GiB upload to a fake-nas process against single-core SHA-256 of the same bytes.
lk_add_bench(upload_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/upload_bench.cpp
  DEPS lk_feature_upload lk_fakes lk_test_support Qt6::Network)
if(TARGET upload_bench)
  target_compile_definitions(upload_bench PRIVATE LK_FAKE_NAS_BINARY="${CMAKE_BINARY_DIR}/bin/fake-nas")
  if(TARGET fake-nas)
    add_dependencies(upload_bench fake-nas)
  endif()
endif()
