# Versions of the libraries the engine is built with, read from the fetched
# dependencies at configure time for "tallowin --version". A dependency that
# is not there yet reads "unknown"; configuring again after setup fills it in.

# Sets `out` to the top-level string member `key` of the JSON file `path`,
# and configures again when the file changes; leaves `out` alone when the
# file or the member is missing.
function(tallowin_json_member path key out)
  if(NOT EXISTS "${path}")
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  file(READ "${path}" json)
  string(JSON value ERROR_VARIABLE error GET "${json}" "${key}")
  if(NOT error)
    set(${out} "${value}" PARENT_SCOPE)
  endif()
endfunction()

# sherpa-onnx: the pinned npm package's version.
set(TALLOWIN_SHERPA_ONNX_VERSION "unknown")
tallowin_json_member("${TALLOWIN_DEPS_DIR}/sherpa-onnx/package/package.json" version
  TALLOWIN_SHERPA_ONNX_VERSION)

# llama.cpp: the release tag of the source bundle that llama-server is built
# from, and the commit of the bundle's clone.
set(TALLOWIN_LLAMA_CPP_VERSION "unknown")
tallowin_json_member("${TALLOWIN_DEPS_DIR}/node-llama-cpp/package/llama/llama.cpp.info.json" tag
  TALLOWIN_LLAMA_CPP_VERSION)
set(_llama_clone "${TALLOWIN_DEPS_DIR}/llama.cpp")
find_package(Git QUIET)
if(Git_FOUND AND EXISTS "${_llama_clone}/.git/HEAD")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_llama_clone}/.git/HEAD")
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${_llama_clone}" rev-parse --short HEAD
    OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _result ERROR_QUIET)
  # The server may be linked to prebuilt libraries whose commit differs from
  # the bundle's clone: the commit it reports itself is the one that runs.
  set(_server "${TALLOWIN_DEPS_DIR}/bin/llama-server")
  if(EXISTS "${_server}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_server}")
    execute_process(COMMAND "${_server}" --version TIMEOUT 20
      OUTPUT_VARIABLE _said ERROR_VARIABLE _said_err RESULT_VARIABLE _server_result)
    if(_server_result EQUAL 0 AND "${_said}${_said_err}" MATCHES "commit ([0-9a-f]+)")
      set(_commit "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(_result EQUAL 0 AND _commit)
    if(TALLOWIN_LLAMA_CPP_VERSION STREQUAL "unknown")
      set(TALLOWIN_LLAMA_CPP_VERSION "commit ${_commit}")
    else()
      string(APPEND TALLOWIN_LLAMA_CPP_VERSION " (commit ${_commit})")
    endif()
  endif()
endif()
