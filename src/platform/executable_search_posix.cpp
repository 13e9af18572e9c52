/*
 * Looks a program up by walking a colon-separated folder list in order and testing each candidate
 * file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/executable_search.h"

namespace captions {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  // The regular-file test is needed because access also grants X_OK on folders, where it means
  // permission to enter.
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string find_on_search_path(const std::string& name, const std::string& search_path) {
  if (name.empty()) return {};
  std::string_view rest = search_path;
  while (true) {
    const std::size_t colon = rest.find(':');
    // Without a further colon, substr takes the whole remainder, so the last folder is still
    // tested.
    const std::string_view folder = rest.substr(0, colon);
    if (folder.starts_with('/')) {
      std::string candidate(folder);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

std::string program_search_path() {
  if (const char* path = std::getenv("PATH")) return path;
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string fallback(size, '\0');
  ::confstr(_CS_PATH, fallback.data(), size);
  // The size from confstr counts the terminating NUL, which the string must not keep.
  fallback.resize(size - 1);
  return fallback;
}

}  // namespace captions
