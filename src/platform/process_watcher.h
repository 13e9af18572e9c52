#pragma once

#include <sys/types.h>

#include <memory>

// Waits for "that process exited", "that signal arrived" or a timeout, all in
// one call. Each platform supplies its own implementation (pidfd + signalfd
// on Linux, a kqueue on the BSDs and macOS).
namespace captions {

struct WatchEvent {
  enum class Kind { kTimeout, kProcessExited, kSignal, kError };
  Kind kind = Kind::kTimeout;
  pid_t pid = -1;  // kProcessExited: which process
  int signal = 0;  // kSignal: which signal
};

class ProcessWatcher {
 public:
  virtual ~ProcessWatcher() = default;

  // Reports the exit of `pid` once (it need not be a child of this process).
  // False when the process does not exist or cannot be watched.
  virtual bool watch_process_exit(pid_t pid) = 0;
  // Reports `signo` each time it arrives. The caller must keep the signal
  // blocked so that it is only ever seen here.
  virtual bool watch_signal(int signo) = 0;
  // Waits up to timeout_ms for one event.
  virtual WatchEvent wait(int timeout_ms) = 0;
};

// Null when this system cannot provide a watcher; callers then poll.
std::unique_ptr<ProcessWatcher> create_process_watcher();

}  // namespace captions
