if(TALLOWIN_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TALLOWIN_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TALLOWIN_SANITIZER STREQUAL "")
  message(FATAL_ERROR "TALLOWIN_SANITIZER must be empty, address or thread")
endif()

# The fuzz build instruments every library for libFuzzer's coverage and
# checks it with ASan + UBSan; the fuzz targets link libFuzzer itself.
if(TALLOWIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TALLOWIN_FUZZ needs clang (libFuzzer); configure with the fuzz preset")
  endif()
  if(NOT TALLOWIN_SANITIZER STREQUAL "")
    message(FATAL_ERROR "TALLOWIN_FUZZ brings its own sanitizers; leave TALLOWIN_SANITIZER empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
