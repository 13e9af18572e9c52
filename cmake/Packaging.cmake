# `cpack --config build/CPackConfig.cmake` (or `cmake --build build --target
# package`): the installed prefix as a .tar.gz (any folder) and a .deb
# (/usr). The .deb's Depends come from dpkg-shlibdeps (package dpkg-dev);
# lib/tallowin and libexec/tallowin hold the package's own libraries, which
# it resolves there instead of asking for a package that provides them.

set(CPACK_PACKAGE_NAME "tallowin")
set(CPACK_PACKAGE_VENDOR "tallowin")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Live-captioning engine: local speech recognition, speakers and translation")
set(CPACK_PACKAGE_CONTACT "tallowin maintainers <tallowin@localhost>")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_FILE_NAME "tallowin-${PROJECT_VERSION}-Linux-x86_64")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The .deb installs under /usr (CPack's default for it); dpkg-shlibdeps runs
# in the staging folder, so these are relative to it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "usr/lib/tallowin" "usr/libexec/tallowin")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The engine of a desktop live-captioning application: turns live 16 kHz audio
into draft captions, final texts, speaker labels and streamed translations with
models running on the local machine. Includes llama-server, the sherpa-onnx and
onnxruntime libraries, and the static libraries and CMake package to embed it.")

include(CPack)
