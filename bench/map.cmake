# Panning the photo map with 1,000 and 10,000 pins against the same pan over the
# empty map, in a real window (run it under Xvfb; Mesa renders through OpenGL).
if(LARKSPEN_BUILD_UI)
  lk_add_bench(map_bench OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/map_bench.cpp
    DEPS lk_media_map_qml lk_media_map_qmlplugin lk_ui_test_support lk_fakes)
  if(TARGET map_bench)
    target_compile_definitions(map_bench PRIVATE LK_BUILD_DIR="${CMAKE_BINARY_DIR}")
  endif()
endif()
