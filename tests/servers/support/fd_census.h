#pragma once

#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>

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

// True when this process has no child at all, live or zombie. Reaps a
// zombie it finds, so call it only when none is expected.
inline bool has_no_children() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace captions::testing
