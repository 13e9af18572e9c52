# What `cmake --install` puts under a prefix, and the packages CPack makes
# of it. Every path inside the prefix is relative to the prefix itself, so
# the tree works wherever it is moved:
#
#   bin/tallowin                      the engine (RUNPATH $ORIGIN/../lib/tallowin)
#   libexec/tallowin/llama-server     the model server, a real copy, with any
#                                     shared libraries that sat beside it
#   lib/tallowin/                     sherpa-onnx C API and onnxruntime
#   lib/libtallowin_*.a               the engine's libraries, to embed it
#   include/tallowin/                 their public headers (tallowin/engine.h)
#   lib/cmake/tallowin/               find_package(tallowin) -> tallowin::engine
#   share/doc/tallowin/               LICENSE, THIRD-PARTY-NOTICES
#   share/man/man1/tallowin.1

include(CMakePackageConfigHelpers)

set(TALLOWIN_PRIVATE_LIB_DIR "lib/tallowin")
set(TALLOWIN_LIBEXEC_DIR "libexec/tallowin")
set(TALLOWIN_CMAKE_DIR "lib/cmake/tallowin")
set(TALLOWIN_DOC_DIR "share/doc/tallowin")
option(TALLOWIN_INSTALL_LLAMA_SERVER
  "Install the llama-server of the fetched dependencies into libexec/tallowin" ON)

# The engine and the speech libraries it loads. The C API library finds
# onnxruntime through its own DT_RPATH $ORIGIN, so the two stay together.
install(TARGETS tallowin RUNTIME DESTINATION bin)
install(FILES
  "${SHERPA_ONNX_LIB_DIR}/libsherpa-onnx-c-api.so"
  "${SHERPA_ONNX_LIB_DIR}/libonnxruntime.so"
  DESTINATION "${TALLOWIN_PRIVATE_LIB_DIR}")

# llama-server is a link into the per-machine build cache; resolved when the
# install runs, so a server rebuilt since configuring is the one copied.
if(TALLOWIN_INSTALL_LLAMA_SERVER)
  install(CODE "set(TALLOWIN_LLAMA_SERVER_LINK \"${TALLOWIN_DEPS_DIR}/bin/llama-server\")
set(TALLOWIN_LIBEXEC_DIR \"${TALLOWIN_LIBEXEC_DIR}\")")
  install(SCRIPT "${PROJECT_SOURCE_DIR}/cmake/InstallLlamaServer.cmake")
endif()

# Licences: the project's own and the full texts of the third-party code the
# prefix carries, gathered from the fetched packages and sources at build time.
set(TALLOWIN_NOTICES "${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES")
file(GLOB tallowin_kept_licence_texts CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/licenses/*")
add_custom_command(
  OUTPUT "${TALLOWIN_NOTICES}"
  COMMAND python3 "${PROJECT_SOURCE_DIR}/packaging/third_party_notices.py"
          --deps "${TALLOWIN_DEPS_DIR}" --out "${TALLOWIN_NOTICES}"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/third_party_notices.py"
          "${PROJECT_SOURCE_DIR}/packaging/notices.json" ${tallowin_kept_licence_texts}
  COMMENT "Gathering the third-party licence texts"
  VERBATIM)
add_custom_target(third_party_notices ALL DEPENDS "${TALLOWIN_NOTICES}")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" "${TALLOWIN_NOTICES}"
  DESTINATION "${TALLOWIN_DOC_DIR}")
install(FILES "${PROJECT_SOURCE_DIR}/docs/tallowin.1" DESTINATION share/man/man1)

# The library to embed: every src/ library, exported as tallowin::<folder>,
# and tallowin::engine, which brings all of them.
add_library(tallowin_engine INTERFACE)
target_link_libraries(tallowin_engine INTERFACE tallowin_app)
set_target_properties(tallowin_engine PROPERTIES EXPORT_NAME engine)
add_library(tallowin::engine ALIAS tallowin_engine)

set(tallowin_export_libraries tallowin_engine)
foreach(dir IN LISTS TALLOWIN_LIBRARY_DIRS)
  if(TARGET tallowin_${dir})
    set_target_properties(tallowin_${dir} PROPERTIES EXPORT_NAME ${dir})
    list(APPEND tallowin_export_libraries tallowin_${dir})
  endif()
endforeach()
install(TARGETS ${tallowin_export_libraries} EXPORT tallowinTargets
  ARCHIVE DESTINATION lib)
install(EXPORT tallowinTargets NAMESPACE tallowin:: DESTINATION "${TALLOWIN_CMAKE_DIR}")

# The headers of the public interface (tallowin/engine.h and what it
# includes), under include/tallowin/ with their src/ paths.
install(FILES "${PROJECT_SOURCE_DIR}/include/tallowin/engine.h" DESTINATION include/tallowin)
foreach(header
    app/entry.h
    common/json.h
    common/pcm.h
    common/thread_count.h
    pipeline/captions_pipeline.h
    protocol/caption_event.h
    protocol/engine_config.h
    protocol/pipeline_status.h
    protocol/run_settings.h
    protocol/wire_fields.h
    servers/server_state.h
    translation/glossary.h
    translation/translation_backend.h
    wav/wav_reader.h)
  get_filename_component(folder "${header}" DIRECTORY)
  install(FILES "${PROJECT_SOURCE_DIR}/src/${header}" DESTINATION "include/tallowin/${folder}")
endforeach()
install(FILES "${PROJECT_BINARY_DIR}/src/common/include/common/version.h"
  DESTINATION include/tallowin/common)

configure_package_config_file(cmake/tallowinConfig.cmake.in
  "${PROJECT_BINARY_DIR}/tallowinConfig.cmake"
  INSTALL_DESTINATION "${TALLOWIN_CMAKE_DIR}"
  PATH_VARS TALLOWIN_PRIVATE_LIB_DIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/tallowinConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/tallowinConfig.cmake"
  "${PROJECT_BINARY_DIR}/tallowinConfigVersion.cmake"
  DESTINATION "${TALLOWIN_CMAKE_DIR}")

include(cmake/Packaging.cmake)
