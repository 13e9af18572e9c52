#pragma once

#include <string>

namespace captions {

// Output files that hold a conversation. A file is replaced whole: the text
// goes to a new temporary file (private, under an unpredictable name) in
// the target's folder, reaches the disk, and is renamed over the target, so
// neither a run that ends half-way nor a power cut leaves half a file. A new
// file is readable by its owner only (0600); an existing one keeps its mode
// and, where the process may change them, its owner and group. A symbolic
// link stays and the file it leads to is replaced; a link to a missing file
// fails. A device or FIFO (/dev/stdout, a pipe) is written in place, never
// replaced; a FIFO must have a reader by then. A folder fails.

// Whether `path` can be written that way, leaving nothing behind (a FIFO is
// not opened: its reader would see an early end). False with
// "cannot write <path>: <reason>" in `error`.
bool check_file_writable(const std::string& path, std::string* error);

// Writes `text` to `path` as above; false with the same message in `error`.
bool write_output_file(const std::string& path, const std::string& text, std::string* error);

}  // namespace captions
