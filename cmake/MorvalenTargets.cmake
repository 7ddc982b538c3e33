# Project-wide compile settings and helpers for the subsystem libraries and their tests.

add_library(morvalen_options INTERFACE)
target_compile_options(morvalen_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow)
if(MORVALEN_THREAD_SAFETY)
  # Checks GUARDED_BY, REQUIRES and the other annotations of support/thread_annotations.h.
  target_compile_options(morvalen_options INTERFACE -Wthread-safety)
endif()
if(MORVALEN_WERROR)
  target_compile_options(morvalen_options INTERFACE -Werror)
endif()
target_include_directories(morvalen_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

if(MORVALEN_SANITIZE STREQUAL "address")
  set(_morvalen_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(MORVALEN_SANITIZE STREQUAL "thread")
  set(_morvalen_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT MORVALEN_SANITIZE STREQUAL "")
  message(FATAL_ERROR "MORVALEN_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(_morvalen_san)
  add_compile_options(${_morvalen_san})
  add_link_options(${_morvalen_san})
endif()

# morvalen_library(NAME SOURCES... [DEPS libs...])
# A subsystem library; DEPS are linked publicly.
function(morvalen_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC morvalen_options ${ARG_DEPS})
endfunction()

# morvalen_test(NAME SOURCES... DEPS libs...)
# A GoogleTest binary registered with CTest. Tests run with the build directory's
# test data directory as their working directory.
function(morvalen_test name)
  if(NOT MORVALEN_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE morvalen_options ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
