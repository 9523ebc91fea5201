# LkpConnect to first byte through the built shared library, against the P2P fakes.
if(TARGET larkspenp2p AND TARGET lk_fakes_p2p)
  lk_add_bench(p2p_connect_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/p2p_connect_bench.cpp OWN_MAIN
    DEPS larkspenp2p lk_fakes_p2p)
  if(TARGET p2p_connect_bench)
    target_include_directories(p2p_connect_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/src/p2p/cmd)
    set_target_properties(p2p_connect_bench PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  endif()
endif()
