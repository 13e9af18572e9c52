#pragma once

#include <string>

namespace captions {

// Absolute, canonical path of the running executable; the path as the system
// reports it when it cannot be canonicalised; empty when the system reports
// none.
std::string current_executable_path();

// The path to execute for another copy of the running executable, given the
// path it had at start-up: that path while it still holds the running
// image; once the file was deleted or replaced during the run, a path that
// reaches the running image itself (/proc/self/exe on Linux). Any other
// path comes back unchanged.
std::string path_to_run_self(const std::string& startup_path);

}  // namespace captions
