# The LAN sweep against loopback listeners. Its library is defined once every folder
# has been read (see src/app/core/network/discovery.cmake), so this waits as well.
function(_lk_sweep_bench dir)
  if(TARGET lk_core_network_discovery AND TARGET lk_fakes)
    lk_add_bench(sweep_bench SOURCES ${dir}/sweep_bench.cpp DEPS lk_core_network_discovery lk_fakes lk_test_support)
  endif()
endfunction()
cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _lk_sweep_bench \"${CMAKE_CURRENT_LIST_DIR}\")")
