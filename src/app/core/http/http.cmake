# Our HTTP client layer over QNetworkAccessManager: interceptor chain, per-request
# options and limits on the TimerSource, cancel tokens, bodies, redirects, TLS.
lk_add_library(lk_core_http
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/recoverable_error.h
    ${CMAKE_CURRENT_LIST_DIR}/cancel_token.cpp ${CMAKE_CURRENT_LIST_DIR}/cancel_token.h
    ${CMAKE_CURRENT_LIST_DIR}/http_headers.cpp ${CMAKE_CURRENT_LIST_DIR}/http_headers.h
    ${CMAKE_CURRENT_LIST_DIR}/http_request.cpp ${CMAKE_CURRENT_LIST_DIR}/http_request.h
    ${CMAKE_CURRENT_LIST_DIR}/http_response.cpp ${CMAKE_CURRENT_LIST_DIR}/http_response.h
    ${CMAKE_CURRENT_LIST_DIR}/http_failure.cpp ${CMAKE_CURRENT_LIST_DIR}/http_failure.h
    ${CMAKE_CURRENT_LIST_DIR}/http_interceptor.cpp ${CMAKE_CURRENT_LIST_DIR}/http_interceptor.h
    ${CMAKE_CURRENT_LIST_DIR}/http_exchange.cpp ${CMAKE_CURRENT_LIST_DIR}/http_exchange.h
    ${CMAKE_CURRENT_LIST_DIR}/direct_exchange.cpp ${CMAKE_CURRENT_LIST_DIR}/direct_exchange.h
    ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp ${CMAKE_CURRENT_LIST_DIR}/http_client.h
    ${CMAKE_CURRENT_LIST_DIR}/http_stream.cpp ${CMAKE_CURRENT_LIST_DIR}/http_stream.h
    ${CMAKE_CURRENT_LIST_DIR}/owned_http_clients.cpp ${CMAKE_CURRENT_LIST_DIR}/owned_http_clients.h
    ${CMAKE_CURRENT_LIST_DIR}/request_id.cpp ${CMAKE_CURRENT_LIST_DIR}/request_id.h
    ${CMAKE_CURRENT_LIST_DIR}/tcp_low_delay.cpp ${CMAKE_CURRENT_LIST_DIR}/tcp_low_delay.h
    ${CMAKE_CURRENT_LIST_DIR}/transfer_policy.cpp ${CMAKE_CURRENT_LIST_DIR}/transfer_policy.h
    ${CMAKE_CURRENT_LIST_DIR}/transfer_timeout_interceptor.cpp ${CMAKE_CURRENT_LIST_DIR}/transfer_timeout_interceptor.h
  DEPS lk_core_utils Qt6::Network Boost::headers)

lk_add_test(lk_core_http_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp ${CMAKE_CURRENT_LIST_DIR}/owned_http_clients_test.cpp ${CMAKE_CURRENT_LIST_DIR}/http_stream_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tcp_low_delay_test.cpp ${CMAKE_CURRENT_LIST_DIR}/direct_exchange_test.cpp
  DEPS lk_core_http lk_fakes
  LABELS integration)
