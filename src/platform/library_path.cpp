/*
 * Builds the environment entry that puts one folder ahead of this process's own library path.
 */
#include "platform/library_path.h"

#include <cstdlib>

namespace captions {

const char* library_path_variable() {
#if defined(__APPLE__)
  return "DYLD_LIBRARY_PATH";
#else
  return "LD_LIBRARY_PATH";
#endif
}

std::string prepend_library_dir(const std::string& dir, const std::string& current) {
  // An empty current adds no colon, because the loader can take an empty entry as the working
  // directory.
  return current.empty() ? dir : dir + ":" + current;
}

std::pair<std::string, std::string> library_path_with(const std::string& dir) {
  const char* variable = library_path_variable();
  const char* current = std::getenv(variable);
  return {variable, prepend_library_dir(dir, current ? current : "")};
}

}  // namespace captions
