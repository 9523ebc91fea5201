# A 2 GiB encrypted upload and download against the plain ones of the same file, to a
# fake-nas process: time and peak RSS growth as ratios.
lk_add_bench(e2ee_transfer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2ee_transfer_bench.cpp
  DEPS lk_feature_e2ee_session lk_fakes lk_test_support Qt6::Network)
if(TARGET e2ee_transfer_bench)
  target_compile_definitions(e2ee_transfer_bench PRIVATE LK_FAKE_NAS_BINARY="${CMAKE_BINARY_DIR}/bin/fake-nas")
  if(TARGET fake-nas)
    add_dependencies(e2ee_transfer_bench fake-nas)
  endif()
endif()
