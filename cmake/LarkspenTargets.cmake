# Helpers that keep every target shaped the same way.
#
#   lk_add_library(name SOURCES ... [DEPS ...])      static library under src/app
#   lk_add_test(name SOURCES ... [DEPS ...] [LABELS unit|integration|ui] [GUI|PLAIN])
#     PLAIN: no Qt (gtest's own main, no test support), for tests of Qt-free code
#     that the ThreadSanitizer build runs too
#   lk_add_bench(name SOURCES ... [DEPS ...] [OWN_MAIN])   (bench/bench_main.cpp unless OWN_MAIN)
#   lk_use_p2p_stubs(test)   the test opens the P2P stub libraries (tests/fakes/p2p_stubs) by path
#   lk_add_qml_module(target URI uri [SOURCES ...] [QML_FILES ...] [RESOURCES ...] [DEPS ...])
#
# Include paths are rooted at src/app ("core/utils/timer_source.h") and at tests/
# ("support/test_support.h", "fakes/fake_nas.h").

set(LK_APP_INCLUDE_ROOT ${CMAKE_SOURCE_DIR}/src/app)
set(LK_TESTS_INCLUDE_ROOT ${CMAKE_SOURCE_DIR}/tests)
set_property(GLOBAL PROPERTY LK_QML_PLUGINS "")

function(lk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${LK_APP_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC Qt6::Core QCoro6::Core ${ARG_DEPS} PRIVATE lk_warnings ${ARG_PRIVATE_DEPS})
endfunction()

function(lk_add_test name)
  if(NOT LARKSPEN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "GUI;PLAIN" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(ARG_GUI AND NOT LARKSPEN_BUILD_UI)
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${LK_APP_INCLUDE_ROOT} ${LK_TESTS_INCLUDE_ROOT})
  if(ARG_PLAIN)
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main lk_warnings)
  else()
    if(ARG_GUI)
      set(main lk_test_main_gui)
    else()
      set(main lk_test_main)
    endif()
    target_link_libraries(${name} PRIVATE ${main} lk_test_support ${ARG_DEPS} GTest::gmock lk_warnings)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES
      LABELS "${ARG_LABELS}"
      # gtest_discover_tests keeps only the first element of a list value; the test
      # mains set QT_QPA_PLATFORM=offscreen and the build/source folders themselves.
      ENVIRONMENT "LARKSPEN_TEST=1"
      TIMEOUT 300)
endfunction()

# A test that opens the P2P stub libraries (tests/fakes/p2p_stubs) by path.
function(lk_use_p2p_stubs target)
  if(NOT TARGET ${target})
    return()
  endif()
  target_compile_definitions(${target} PRIVATE
    LK_P2P_STUB_FULL="$<TARGET_FILE:lkp_stub_full>"
    LK_P2P_STUB_NO_CONNECT="$<TARGET_FILE:lkp_stub_no_connect>"
    LK_P2P_STUB_CORE_ONLY="$<TARGET_FILE:lkp_stub_core_only>")
  add_dependencies(${target} lkp_stub_full lkp_stub_no_connect lkp_stub_core_only)
endfunction()

function(lk_add_bench name)
  if(NOT LARKSPEN_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;DEPS" ${ARGN})
  set(main ${CMAKE_SOURCE_DIR}/bench/bench_main.cpp)
  if(ARG_OWN_MAIN)
    set(main "")
  endif()
  add_executable(${name} ${ARG_SOURCES} ${main})
  target_include_directories(${name} PRIVATE ${LK_APP_INCLUDE_ROOT} ${LK_TESTS_INCLUDE_ROOT})
  target_link_libraries(${name} PRIVATE benchmark::benchmark Qt6::Core ${ARG_DEPS} lk_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# A feature's own QML module: a static backing library whose plugin is linked into
# the Larkspen plugin and imported there, so its C++ types register themselves.
function(lk_add_qml_module target)
  if(NOT LARKSPEN_BUILD_UI)
    return()
  endif()
  cmake_parse_arguments(ARG "" "URI" "SOURCES;QML_FILES;RESOURCES;DEPS" ${ARGN})
  qt_add_library(${target} STATIC)
  qt_add_qml_module(${target}
    URI ${ARG_URI}
    VERSION 1.0
    SOURCES ${ARG_SOURCES}
    QML_FILES ${ARG_QML_FILES}
    RESOURCES ${ARG_RESOURCES}
    # The Larkspen plugin imports each module's plugin under this class name.
    CLASS_NAME ${target}Plugin
    NO_PLUGIN_OPTIONAL)
  target_include_directories(${target} PUBLIC ${LK_APP_INCLUDE_ROOT})
  target_link_libraries(${target} PUBLIC Qt6::Quick Qt6::Qml ${ARG_DEPS} PRIVATE lk_warnings)
  set_property(GLOBAL APPEND PROPERTY LK_QML_PLUGINS ${target})
endfunction()
