/*
 * Turns process exits and signals into readable descriptors and waits for them through one epoll
 * set. The factory first probes whether pidfds can be opened, then gives the epoll descriptor to
 * the watcher, which adds a pidfd per process and a single signalfd shared by the signals. wait()
 * takes one ready descriptor and compares it with the signalfd, then with the watched processes,
 * to tell which event it stands for.
 */
#include "platform/process_watcher.h"

#if defined(__linux__)

#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/unique_fd.h"

namespace captions {
namespace {

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// epoll over one pidfd per watched process and one signalfd for all watched
// signals. The epoll data word is the fd itself.
class LinuxProcessWatcher final : public ProcessWatcher {
 public:
  explicit LinuxProcessWatcher(UniqueFd epoll) : epoll_(std::move(epoll)) { sigemptyset(&signals_); }

  bool watch_process_exit(pid_t pid) override {
    if (pid <= 0) return false;
    UniqueFd fd(open_pidfd(pid));
    if (!fd || !add(fd.get())) return false;
    watched_.push_back({std::move(fd), pid});
    return true;
  }

  bool watch_signal(int signo) override {
    // Works on a copy, so signals_ stays as it was when a step below fails.
    sigset_t wanted = signals_;
    if (sigaddset(&wanted, signo) != 0) return false;
    // Given -1, signalfd creates a descriptor; given an existing one, it replaces the mask and
    // returns the same number, so the epoll entry made for the first signal serves later ones too.
    const int fd =
        ::signalfd(signal_fd_.valid() ? signal_fd_.get() : -1, &wanted, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return false;
    if (!signal_fd_.valid()) {
      signal_fd_.reset(fd);
      if (!add(fd)) {
        signal_fd_.reset();
        return false;
      }
    }
    signals_ = wanted;
    return true;
  }

  WatchEvent wait(int timeout_ms) override {
    epoll_event ready{};
    const int n = ::epoll_wait(epoll_.get(), &ready, 1, timeout_ms);
    if (n == 0) return {};
    if (n < 0) return {WatchEvent::Kind::kError};
    const int fd = ready.data.fd;
    if (signal_fd_.valid() && fd == signal_fd_.get()) {
      signalfd_siginfo info{};
      // Reading consumes the signal; left unread, it would keep the descriptor ready and the next
      // wait would report it again.
      if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
        return {WatchEvent::Kind::kError};
      return {WatchEvent::Kind::kSignal, -1, static_cast<int>(info.ssi_signo)};
    }
    for (auto it = watched_.begin(); it != watched_.end(); ++it) {
      if (it->fd.get() != fd) continue;
      // Copied out now, because erase invalidates the entry.
      const pid_t pid = it->pid;
      // One-shot: an exited process stays readable forever.
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
      watched_.erase(it);
      return {WatchEvent::Kind::kProcessExited, pid, 0};
    }
    return {WatchEvent::Kind::kError};
  }

 private:
  struct Watched {
    UniqueFd fd;
    pid_t pid;
  };

  bool add(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
  }

  UniqueFd epoll_;
  UniqueFd signal_fd_;
  sigset_t signals_;
  std::vector<Watched> watched_;
};

}  // namespace

std::unique_ptr<ProcessWatcher> create_process_watcher() {
  // Kernels before 5.3, or sandboxes that filter the call, have no pidfds.
  UniqueFd probe(open_pidfd(::getpid()));
  // The calling process certainly exists, so a missing target cannot explain a failed probe.
  if (!probe) return nullptr;
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return nullptr;
  return std::make_unique<LinuxProcessWatcher>(std::move(epoll));
}

}  // namespace captions

#endif  // __linux__
