# The report screenshot's JPEG ladder on a worst-case noise capture and on a typical
# screen capture, each against one plain JPEG encode of the same image at quality 80.
lk_add_bench(bugreport_screenshot_bench OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/bugreport_screenshot_bench.cpp
  DEPS lk_core_bugreport_screenshot)
