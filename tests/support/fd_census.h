#pragma once

#include <dirent.h>

namespace captions::testing {

// Number of open file descriptors of this process.
inline int open_fd_count() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    --count;  // the directory stream itself
  }
  return count;
}

}  // namespace captions::testing
