# Applied to every target of the project (not to third-party code).
function(tallowin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Where the libraries' users find their headers: src/ in the build tree;
# installed, include/tallowin/ (the headers keep their "folder/name.h" paths)
# and include/ (for <tallowin/engine.h>).
set(TALLOWIN_LIBRARY_INCLUDES
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>" "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
  "$<INSTALL_INTERFACE:include/tallowin>" "$<INSTALL_INTERFACE:include>")

# A static library of one src/ folder: headers are included as
# "folder/name.h" from src/.
function(tallowin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder without sources yet (headers only).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${TALLOWIN_LIBRARY_INCLUDES})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${TALLOWIN_LIBRARY_INCLUDES})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tallowin_warnings(${name})
endfunction()

# Paths the tests and benchmarks find generated fixtures and tools by.
function(tallowin_paths target)
  target_compile_definitions(${target} PRIVATE
    TALLOWIN_FIXTURES_DIR="${TALLOWIN_FIXTURES_DIR}"
    TALLOWIN_DEPS_DIR="${TALLOWIN_DEPS_DIR}"
    TALLOWIN_BINARY_DIR="${PROJECT_BINARY_DIR}"
    TALLOWIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# One GoogleTest executable; its tests are registered with CTest.
function(tallowin_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tallowin_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  # Only the libraries a test uses are recorded as needed, so tests that never
  # touch the speech runtime do not load sherpa-onnx.
  target_link_options(${name} PRIVATE -Wl,--as-needed)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  tallowin_paths(${name})
  tallowin_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# Every tests/<folder>/*_test.cpp becomes its own test executable
# <folder>_<stem>, linked with DEPS and the shared test support.
function(tallowin_folder_tests folder)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  set(targets)
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    tallowin_test(${folder}_${stem} SOURCES ${test} DEPS ${ARG_DEPS} TIMEOUT ${ARG_TIMEOUT})
    list(APPEND targets ${folder}_${stem})
  endforeach()
  set(${folder}_test_targets ${targets} PARENT_SCOPE)
endfunction()
