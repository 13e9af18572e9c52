#pragma once

#include <string>

namespace captions {

// Files replaced whole: the text goes to a temporary file in the same folder
// that is then renamed over the target, so a run that ends half-way never
// leaves half a file behind.

// Whether `path` can be written that way: creates and removes the temporary
// file. False with "cannot write <path>: <reason>" in `error`.
bool check_file_writable(const std::string& path, std::string* error);

// Writes `text` to `path` atomically; false with the reason in `error`.
bool write_file_atomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace captions
