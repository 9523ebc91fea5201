# The photo library as the backup sees it (the interface; the system's layer lives in
# platform/), and a library in memory for tests and benchmarks.
lk_add_library(lk_core_device
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/photo_library.cpp ${CMAKE_CURRENT_LIST_DIR}/photo_library.h)

lk_add_library(lk_core_device_memory
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_photo_library.cpp ${CMAKE_CURRENT_LIST_DIR}/memory_photo_library.h
  DEPS lk_core_device Qt6::Gui)
