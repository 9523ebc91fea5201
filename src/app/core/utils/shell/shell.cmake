# Small shared pieces of the shell: layout queries, the date format, the inert web
# services and web pages, the extra licences, the window's notice queue.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
lk_add_library(lk_core_utils_shell
  SOURCES
    ${_dir}/unsupported_operation.h
    ${_dir}/layout_queries.cpp ${_dir}/layout_queries.h
    ${_dir}/web_services.cpp ${_dir}/web_services.h
    ${_dir}/extra_licenses.cpp ${_dir}/extra_licenses.h
    ${_dir}/notice_queue.cpp ${_dir}/notice_queue.h
    ${_dir}/clipboard.cpp ${_dir}/clipboard.h
    ${_dir}/error_notice_once.cpp ${_dir}/error_notice_once.h
  DEPS lk_core_utils Qt6::Gui)

lk_add_test(lk_core_utils_shell_test
  SOURCES ${_dir}/shell_utils_test.cpp
  DEPS lk_core_utils_shell)
unset(_dir)
