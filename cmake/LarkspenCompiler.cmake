# Warnings, sanitizers and ccache for every target of the project.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(lk_warnings INTERFACE)
target_compile_options(lk_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wno-unused-parameter -Wnon-virtual-dtor
  -Wcast-align -Woverloaded-virtual -Wno-missing-field-initializers)
if(LARKSPEN_WERROR)
  target_compile_options(lk_warnings INTERFACE -Werror)
endif()

if(LARKSPEN_SANITIZE)
  # Line tables are all a sanitizer report needs; full debug information made the tree
  # too large for the disk the builds share.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1)
  add_link_options(-fsanitize=address,undefined)
  # Even so the tree outgrew the disk beside a default build: the line tables are
  # compressed too (zlib, which LLVM 14's symbolizer reads; zstd it does not).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_link_options(-Wl,--compress-debug-sections=zlib)
  endif()
endif()
if(NOT LARKSPEN_SANITIZE AND NOT LARKSPEN_SANITIZE_THREAD AND NOT LARKSPEN_FUZZ
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Every test binary carries the whole library's debug information (some 700 MB
  # each): compressed, the tree fits the disk; gdb reads it as it is.
  add_link_options(-Wl,--compress-debug-sections=zstd)
endif()
if(LARKSPEN_SANITIZE_THREAD)
  if(LARKSPEN_SANITIZE)
    message(FATAL_ERROR "LARKSPEN_SANITIZE_THREAD and LARKSPEN_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # ThreadSanitizer does not model standalone fences (GCC refuses them under -Werror);
  # Asio's handler fences are redundant with the locks of its queues, which it sees.
  add_compile_definitions(BOOST_ASIO_DISABLE_FENCED_BLOCK)
endif()

if(LARKSPEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LARKSPEN_FUZZ needs clang (the fuzz preset sets it)")
  endif()
  if(LARKSPEN_SANITIZE OR LARKSPEN_SANITIZE_THREAD)
    message(FATAL_ERROR "LARKSPEN_FUZZ brings its own sanitizers")
  endif()
  # Coverage for libFuzzer in everything; only the targets link its main. clang 14
  # cannot emit UBSan's function-type check in a coroutine under coverage ("Cannot
  # represent a difference across sections"), so that one check is off.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Beast/Asio/OpenSSL translation units take gigabytes each (more under ASan): they
# compile in a small pool so a parallel build stays within the machine's memory.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS lk_heavy=3)
# Each test binary links the whole library (2 GB of linker memory for the page tests,
# 3 GB with the linker's default caching): a full build would otherwise link a dozen
# at once and run out of memory. As many side by side as the memory holds beside the
# compilers, at most 6.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-Wl,--no-keep-memory)
endif()
cmake_host_system_information(RESULT lk_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR lk_link_jobs "${lk_memory_mb} / 6000")
if(lk_link_jobs LESS 1)
  set(lk_link_jobs 1)
elseif(lk_link_jobs GREATER 6)
  set(lk_link_jobs 6)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS lk_link=${lk_link_jobs})
set(CMAKE_JOB_POOL_LINK lk_link)
function(lk_heavy_target target)
  if(TARGET ${target})
    set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE lk_heavy)
  endif()
endfunction()
