#pragma once

#include <string>
#include <utility>

namespace captions {

// Name of the environment variable the dynamic loader searches first:
// DYLD_LIBRARY_PATH on macOS, LD_LIBRARY_PATH elsewhere.
const char* library_path_variable();

// The value that puts `dir` in front of `current` ("dir" alone when current
// is empty).
std::string prepend_library_dir(const std::string& dir, const std::string& current);

// The variable and value that put `dir` in front of this process's own
// library path, for a child's environment.
std::pair<std::string, std::string> library_path_with(const std::string& dir);

}  // namespace captions
