# Run by `cmake --install` (install(SCRIPT)): copies the llama-server that
# TALLOWIN_LLAMA_SERVER_LINK leads to into <prefix>/TALLOWIN_LIBEXEC_DIR as a
# real file, with every shared library (*.so*) that sits beside it, and
# points their RUNPATH at $ORIGIN so they find each other after a move.

if(NOT EXISTS "${TALLOWIN_LLAMA_SERVER_LINK}")
  message(FATAL_ERROR "no llama-server at ${TALLOWIN_LLAMA_SERVER_LINK}: run scripts/setup.sh "
                      "first, or configure with -DTALLOWIN_INSTALL_LLAMA_SERVER=OFF")
endif()
file(REAL_PATH "${TALLOWIN_LLAMA_SERVER_LINK}" server)
get_filename_component(server_dir "${server}" DIRECTORY)
file(GLOB libraries LIST_DIRECTORIES false "${server_dir}/*.so" "${server_dir}/*.so.*")

set(destination "${CMAKE_INSTALL_PREFIX}/${TALLOWIN_LIBEXEC_DIR}")
# FOLLOW_SYMLINK_CHAIN keeps a versioned library's links (libx.so -> libx.so.1)
# as links beside the real file.
file(INSTALL "${server}" DESTINATION "${destination}" USE_SOURCE_PERMISSIONS)
foreach(library IN LISTS libraries)
  file(INSTALL "${library}" DESTINATION "${destination}" FOLLOW_SYMLINK_CHAIN)
endforeach()

# An RPATH/RUNPATH that names the folder the server was built in would point
# outside the prefix; readelf (binutils) tells which copies carry one.
file(GLOB installed LIST_DIRECTORIES false "$ENV{DESTDIR}${destination}/*")
foreach(file IN LISTS installed)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  execute_process(COMMAND readelf -d "${file}" OUTPUT_VARIABLE dynamic ERROR_QUIET
                  RESULT_VARIABLE status)
  if(status EQUAL 0 AND dynamic MATCHES "\\((RPATH|RUNPATH)\\)[^\n]*\\[([^]\n]*)\\]")
    if(NOT CMAKE_MATCH_2 STREQUAL "$ORIGIN")
      file(RPATH_SET FILE "${file}" NEW_RPATH "$ORIGIN")
    endif()
  endif()
endforeach()
