#ifdef __linux__

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/executable_path.h"

namespace captions {

namespace {

// The target of /proc/self/exe, or empty. The link's size is not known in
// advance, so the buffer grows until the whole target fits.
std::string read_proc_self_exe() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string current_executable_path() {
  const std::string reported = read_proc_self_exe();
  if (reported.empty()) return {};
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(reported.c_str(), nullptr), &::free);
  if (!resolved) return reported;
  return resolved.get();
}

std::string path_to_run_self(const std::string& startup_path) {
  // The kernel names an unlinked image "<its old path> (deleted)"; a file
  // put in its place is another program (or none at all).
  if (!startup_path.empty() && read_proc_self_exe() == startup_path + " (deleted)") {
    return "/proc/self/exe";
  }
  return startup_path;
}

}  // namespace captions

#endif  // __linux__
