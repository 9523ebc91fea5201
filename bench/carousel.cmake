# The image carousel's page change over HEIC photos against the same photos as JPEGs:
# the UI thread's time per change, in a real window (run it under Xvfb).
if(LARKSPEN_BUILD_UI)
  lk_add_bench(carousel_bench OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/carousel_bench.cpp
    DEPS lk_ui_test_support)
  if(TARGET carousel_bench)
    target_compile_definitions(carousel_bench PRIVATE LK_BUILD_DIR="${CMAKE_BINARY_DIR}")
    # Decodes HEIC through the image plugin of bin/imageformats.
    add_dependencies(carousel_bench lk_heif_imageformat)
  endif()
endif()
