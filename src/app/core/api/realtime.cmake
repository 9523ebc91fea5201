# The NAS event stream: parser, dispatch and the long-lived stream of the active NAS
# (lk_core_realtime), and the event-stream HTTP client (lk_core_sse_client).
set(_dir ${CMAKE_CURRENT_LIST_DIR})
lk_add_library(lk_core_realtime
  SOURCES
    ${_dir}/sse_parser.cpp ${_dir}/sse_parser.h ${_dir}/sse_source.h
    ${_dir}/realtime_signals.h ${_dir}/realtime_targets.h ${_dir}/realtime_token_access.h
    ${_dir}/realtime_dispatcher.cpp ${_dir}/realtime_dispatcher.h
    ${_dir}/realtime_events.cpp ${_dir}/realtime_events.h
  DEPS lk_core_utils lk_core_bugreport)

lk_add_library(lk_core_sse_client
  SOURCES ${_dir}/sse_client.cpp ${_dir}/sse_client.h
  DEPS lk_core_realtime lk_core_http)

lk_add_test(lk_core_realtime_test
  SOURCES
    ${_dir}/sse_parser_test.cpp
    ${_dir}/realtime_dispatcher_test.cpp
    ${_dir}/realtime_events_test.cpp
  DEPS lk_core_realtime)

lk_add_test(lk_core_sse_client_test
  SOURCES ${_dir}/sse_client_test.cpp
  DEPS lk_core_sse_client lk_fakes
  LABELS integration)
unset(_dir)
