# Resident memory of the application's pages on the fakes (the root page alone,
# signed in, the media screen, after leaving it, a 100,000-entry folder listed).
if(LARKSPEN_BUILD_UI)
  lk_add_bench(memory_bench OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_bench.cpp
    DEPS lk_module lk_ui_test_support lk_fakes)
  if(TARGET memory_bench)
    target_compile_definitions(memory_bench PRIVATE LK_BUILD_DIR="${CMAKE_BINARY_DIR}"
      LK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  endif()
endif()
