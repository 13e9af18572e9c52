# Applied to every target of the project (not to third-party code).
function(tallowin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A static library of one src/ folder: sources relative to the folder, headers
# included as "folder/name.h" from src/.
function(tallowin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tallowin_warnings(${name})
endfunction()

# One GoogleTest executable; its tests are registered with CTest.
# TEST_ENV holds NAME=VALUE pairs handed to the tests (fixture paths).
function(tallowin_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  target_compile_definitions(${name} PRIVATE
    TALLOWIN_FIXTURES_DIR="${TALLOWIN_FIXTURES_DIR}"
    TALLOWIN_DEPS_DIR="${TALLOWIN_DEPS_DIR}"
    TALLOWIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  tallowin_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
