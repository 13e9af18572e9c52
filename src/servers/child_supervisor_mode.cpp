#include "servers/child_supervisor_mode.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/private_runtime_dir.h"
#include "platform/process_watcher.h"
#include "servers/server_runtime_dir.h"

namespace captions {
namespace {

constexpr int kNotThisMode = -1;
constexpr int kBadEngineId = 2;
constexpr int kForkFailed = 126;
constexpr int kEndedByWatchdog = 0;
constexpr int kStatusLost = 1;
constexpr int kWaitTimeoutMs = 500;
constexpr int kPollIntervalMs = 100;
constexpr int kEndGraceMs = 2000;
constexpr int kEndPollMs = 20;

// The whole element must be a base-10 number of at least 2 (0 and 1 would
// name no engine we could have been started by).
bool parse_engine_id(const char* text, pid_t* id) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 2 || static_cast<pid_t>(value) != value) return false;
  *id = static_cast<pid_t>(value);
  return true;
}

bool engine_gone(pid_t engine) { return ::getppid() != engine || (::kill(engine, 0) != 0 && errno == ESRCH); }

int end_child(pid_t child) {
  terminate_and_reap(child, kEndGraceMs, kEndPollMs);
  return kEndedByWatchdog;
}

int wait_for_child(pid_t child) {
  int decoded = kStatusLost;
  return reap_blocking(child, &decoded) ? decoded : kStatusLost;
}

// SIGTERM and SIGINT, which this process keeps blocked.
sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Whether a termination request arrived while blocked; takes it if so.
bool take_pending_termination() {
  sigset_t pending;
  sigemptyset(&pending);
  if (::sigpending(&pending) != 0) return false;
  if (!sigismember(&pending, SIGTERM) && !sigismember(&pending, SIGINT)) return false;
  const sigset_t termination = termination_signals();
  int received = 0;
  ::sigwait(&termination, &received);
  return true;
}

// Without a usable watcher: check child, engine and pending termination
// requests every 100 ms.
int supervise_by_polling(pid_t engine, pid_t child) {
  while (true) {
    int decoded = 0;
    switch (reap_nonblocking(child, &decoded)) {
      case ReapResult::kExited:
        return decoded;
      case ReapResult::kFailed:
        return kEndedByWatchdog;
      case ReapResult::kRunning:
        break;
    }
    if (engine_gone(engine) || take_pending_termination()) return end_child(child);
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
  }
}

int supervise_with_watcher(ProcessWatcher& watcher, pid_t engine, pid_t child) {
  // The engine may have died before the watch was in place.
  if (!watcher.watch_process_exit(engine) || ::getppid() != engine) return end_child(child);
  if (!watcher.watch_process_exit(child)) return wait_for_child(child);
  // Blocked termination signals that nobody watches would never be seen.
  if (!watcher.watch_signal(SIGTERM) || !watcher.watch_signal(SIGINT)) {
    return supervise_by_polling(engine, child);
  }
  while (true) {
    const WatchEvent event = watcher.wait(kWaitTimeoutMs);
    if (event.kind == WatchEvent::Kind::kProcessExited) {
      if (event.pid == child) return wait_for_child(child);
      return end_child(child);  // the engine
    }
    if (event.kind == WatchEvent::Kind::kSignal) return end_child(child);

    int decoded = 0;
    if (reap_nonblocking(child, &decoded) == ReapResult::kExited) return decoded;
    if (engine_gone(engine)) return end_child(child);
  }
}

// Everything up to the fork; the result is the mode's return value when no
// child was started (then *child stays -1).
int launch_supervised_child(int argc, char** argv, pid_t* engine, pid_t* child) {
  *child = -1;
  if (argc < 5 || argv == nullptr || std::strcmp(argv[1], "--supervise-child") != 0 ||
      std::strcmp(argv[3], "--") != 0) {
    return kNotThisMode;
  }
  if (!parse_engine_id(argv[2], engine)) return kBadEngineId;

  // Termination requests must reach us only through the watcher (or the
  // polling), never end this process before it has ended the child.
  const sigset_t termination = termination_signals();
  ::sigprocmask(SIG_BLOCK, &termination, nullptr);

  SpawnRequest request;
  request.argv.assign(argv + 4, argv + argc);
  request.drop_env = {kWatchdogServerDirVariable};
  request.unblock_signals = {SIGTERM, SIGINT};
  // The engine points the watchdog's output where the server's goes: to a
  // log it keeps, or nowhere.
  request.stdout_fd = STDOUT_FILENO;
  request.stderr_fd = STDERR_FILENO;
  // A watchdog that is killed (or stopped, then killed) cannot end the
  // child itself; the kernel does it then.
  request.end_with_parent = true;
  *child = spawn_process(request);
  return *child < 0 ? kForkFailed : 0;
}

int supervise(const std::function<std::unique_ptr<ProcessWatcher>()>& make_watcher, pid_t engine,
              pid_t child) {
  // The watcher is released (its descriptors closed) before returning.
  std::unique_ptr<ProcessWatcher> watcher = make_watcher ? make_watcher() : nullptr;
  if (!watcher) return supervise_by_polling(engine, child);
  return supervise_with_watcher(*watcher, engine, child);
}

}  // namespace

int run_child_supervisor_mode(int argc, char** argv) {
  return run_child_supervisor_mode_with(argc, argv, create_process_watcher);
}

int run_child_supervisor_mode_polling(int argc, char** argv) {
  return run_child_supervisor_mode_with(argc, argv, [] { return std::unique_ptr<ProcessWatcher>(); });
}

int run_child_supervisor_mode_with(int argc, char** argv,
                                   const std::function<std::unique_ptr<ProcessWatcher>()>& make_watcher) {
  pid_t engine = 0;
  pid_t child = -1;
  const int early = launch_supervised_child(argc, argv, &engine, &child);
  if (early == kNotThisMode) return early;
  // The folder that holds the server's socket goes with the server, also
  // when the engine was killed and cannot remove it.
  const char* server_dir = std::getenv(kWatchdogServerDirVariable);
  const int result = child < 0 ? early : supervise(make_watcher, engine, child);
  if (server_dir != nullptr) remove_private_runtime_dir(server_dir, kServerDirPrefix);
  return result;
}

}  // namespace captions
