# The in-memory queue of file changes made while offline.
lk_add_library(lk_core_network_offline_queue
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/offline_queue.cpp ${CMAKE_CURRENT_LIST_DIR}/offline_queue.h
  DEPS lk_core_utils lk_core_bugreport lk_core_api_errors lk_core_network_profile)

lk_add_test(lk_core_network_offline_queue_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/offline_queue_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../bugreport/fake_application.h
  DEPS lk_core_network_offline_queue)
