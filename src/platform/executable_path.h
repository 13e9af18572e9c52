#pragma once

#include <string>

namespace captions {

// Absolute, canonical path of the running executable; the path as the system
// reports it when it cannot be canonicalised; empty when the system reports
// none.
std::string current_executable_path();

}  // namespace captions
