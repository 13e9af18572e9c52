#include "platform/library_path.h"

namespace captions {

const char* library_path_variable() {
#if defined(__APPLE__)
  return "DYLD_LIBRARY_PATH";
#else
  return "LD_LIBRARY_PATH";
#endif
}

std::string prepend_library_dir(const std::string& dir, const std::string& current) {
  return current.empty() ? dir : dir + ":" + current;
}

}  // namespace captions
