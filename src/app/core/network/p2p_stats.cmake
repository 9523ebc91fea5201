# Counts of direct-connection attempts and successes, kept in secure storage.
set(_lk_p2p_stats ${CMAKE_CURRENT_LIST_DIR})

lk_add_library(lk_core_network_p2p_stats
  SOURCES ${_lk_p2p_stats}/p2p_stats.cpp ${_lk_p2p_stats}/p2p_stats.h
  DEPS lk_core_storage lk_core_bugreport)

lk_add_test(lk_core_network_p2p_stats_test
  SOURCES ${_lk_p2p_stats}/p2p_stats_test.cpp
  DEPS lk_core_network_p2p_stats)
