/*
 * Blocks SIGINT and SIGTERM and shows their pending state in two ways: a signalfd that turns
 * readable, and sigpending, which tells which one arrived. g_stop_fd joins the two, since both
 * report nothing until it is set.
 */
#include "platform/stop_signals.h"

#if defined(__linux__)

#include <signal.h>
#include <sys/signalfd.h>

#include <atomic>

namespace captions {
namespace {

std::atomic<int> g_stop_fd{-1};

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

bool watch_stop_signals() {
  // A repeated call keeps the existing descriptor.
  if (g_stop_fd >= 0) return true;
  const sigset_t set = stop_signal_set();
  sigset_t previous;
  if (::pthread_sigmask(SIG_BLOCK, &set, &previous) != 0) return false;
  // Nobody reads this descriptor: a pending signal keeps it readable.
  const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  // Restores the old mask, as blocked signals without a descriptor would go unnoticed.
  if (fd < 0) {
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return false;
  }
  g_stop_fd = fd;
  return true;
}

int stop_signals_fd() { return g_stop_fd; }

int received_stop_signal() {
  if (g_stop_fd < 0) return 0;
  sigset_t pending;
  if (::sigpending(&pending) != 0) return 0;
  if (sigismember(&pending, SIGINT) == 1) return SIGINT;
  if (sigismember(&pending, SIGTERM) == 1) return SIGTERM;
  return 0;
}

}  // namespace captions

#endif  // __linux__
