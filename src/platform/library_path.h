#pragma once

#include <string>

namespace captions {

// Name of the environment variable the dynamic loader searches first:
// DYLD_LIBRARY_PATH on macOS, LD_LIBRARY_PATH elsewhere.
const char* library_path_variable();

// The value that puts `dir` in front of `current` ("dir" alone when current
// is empty).
std::string prepend_library_dir(const std::string& dir, const std::string& current);

}  // namespace captions
