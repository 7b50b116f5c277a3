# The compile-time and run-time side of a sanitizer build. Every test that
# CTest starts gets the sanitizers' options and suppression files, so that a
# plain `ctest` in such a build directory behaves like scripts/sanitize.
#
# The options are set in CTest's own environment by a file that the top-level
# test file includes before any test is defined, rather than as a property of
# each test: the GoogleTest cases are only discovered after the build, and
# every test a branch adds later is covered without touching its CMakeLists.
if(NOT VELTO_SANITIZE)
  return()
endif()
string(REPLACE "," ";" _velto_sanitizers "${VELTO_SANITIZE}")

# g++ warns that ThreadSanitizer does not model the fences in Boost.Asio's
# executors. Those fences only add to the ordering that the scheduler's mutex
# already gives, which ThreadSanitizer does see, so the warning says nothing
# about this program and would fail a -Werror build.
if("thread" IN_LIST _velto_sanitizers AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-tsan)
endif()

# The sanitizers' instrumentation blurs g++'s view of which members are set:
# with it, g++ 12 reports std::function members inside libstdc++'s own regex
# automaton as maybe uninitialised. The ordinary build keeps the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()

if(NOT VELTO_BUILD_TESTS)
  return()
endif()

set(VELTO_SANITIZER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VELTO_SANITIZER_ENVIRONMENT "")

function(_velto_sanitizer_option variable options)
  # The defaults come first, so that options a developer exports for one run
  # still win: the sanitizers take the last value given for an option. The
  # escaped "$ENV" is expanded by CTest when it runs, not by CMake now.
  string(APPEND VELTO_SANITIZER_ENVIRONMENT
    "set(ENV{${variable}} \"${options}:\$ENV{${variable}}\")\n")
  set(VELTO_SANITIZER_ENVIRONMENT "${VELTO_SANITIZER_ENVIRONMENT}" PARENT_SCOPE)
endfunction()

if("address" IN_LIST _velto_sanitizers)
  _velto_sanitizer_option(ASAN_OPTIONS
    "detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1")
  _velto_sanitizer_option(LSAN_OPTIONS
    "suppressions=${VELTO_SANITIZER_DIR}/lsan.supp:print_suppressions=0")
endif()
if("undefined" IN_LIST _velto_sanitizers)
  _velto_sanitizer_option(UBSAN_OPTIONS
    "print_stacktrace=1:halt_on_error=1:suppressions=${VELTO_SANITIZER_DIR}/ubsan.supp")
endif()
if("thread" IN_LIST _velto_sanitizers)
  _velto_sanitizer_option(TSAN_OPTIONS
    "suppressions=${VELTO_SANITIZER_DIR}/tsan.supp:second_deadlock_stack=1:history_size=4")
endif()

set(_velto_environment_file ${CMAKE_BINARY_DIR}/sanitizer_environment.cmake)
file(WRITE ${_velto_environment_file}
  "# Written by tools/sanitizers/sanitizers.cmake for a ${VELTO_SANITIZE} build.\n"
  "${VELTO_SANITIZER_ENVIRONMENT}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${_velto_environment_file})
