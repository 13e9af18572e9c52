#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/child_setup.h"

extern char** environ;

namespace captions {
namespace {

bool inherited(const SpawnRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.set_env) {
    if (key == name) return false;
  }
  for (const std::string& dropped : request.drop_env) {
    if (dropped == name) return false;
  }
  for (const std::string& prefix : request.drop_env_prefixes) {
    if (name.starts_with(prefix)) return false;
  }
  return true;
}

// The child's environment as "NAME=value" strings: the current one without
// the dropped variables, with the requested ones replaced or added.
std::vector<std::string> child_environment(const SpawnRequest& request) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    const std::string_view name(*entry, eq ? static_cast<size_t>(eq - *entry) : std::strlen(*entry));
    if (inherited(request, name)) env.emplace_back(*entry);
  }
  for (const auto& [key, value] : request.set_env) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// What the forked child needs, prepared before fork: a forked copy of a
// threaded process must not allocate.
struct PreparedChild {
  char* const* argv;
  char* const* envp;
  sigset_t unblock;
  pid_t parent;  // the id to die with, or -1
  const SpawnRequest* request;
};

// Points standard descriptor `target` at `fd`, or at /dev/null for -1.
void attach_standard(int fd, int target, int null_flags) {
  if (fd < 0) {
    fd = ::open("/dev/null", null_flags);
    if (fd < 0) return;
    if (fd != target) {
      ::dup2(fd, target);
      ::close(fd);
    }
    return;
  }
  if (fd != target) ::dup2(fd, target);  // dup2 clears close-on-exec on the copy
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const PreparedChild& child) {
  const SpawnRequest& request = *child.request;
  if (child.parent > 0) end_with_parent(child.parent);
  // A group of its own: a terminal's Ctrl-C goes to the engine's whole
  // foreground group, and ending a server is the engine's decision alone.
  if (request.own_process_group) ::setpgid(0, 0);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signo : request.default_signals) ::sigaction(signo, &default_action, nullptr);
  if (request.unblock_all_signals) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  } else {
    ::sigprocmask(SIG_UNBLOCK, &child.unblock, nullptr);
  }
  attach_standard(request.stdin_fd, STDIN_FILENO, O_RDONLY);
  attach_standard(request.stdout_fd, STDOUT_FILENO, O_WRONLY);
  attach_standard(request.stderr_fd, STDERR_FILENO, O_WRONLY);
  // Descriptors the host handed us without close-on-exec (a pipe it waits
  // on, say) must not stay open for as long as a model server runs.
  if (request.close_other_descriptors) close_descriptors_from(STDERR_FILENO + 1);
  if (!request.working_dir.empty() && ::chdir(request.working_dir.c_str()) != 0) ::_exit(127);
  ::execve(child.argv[0], child.argv, child.envp);
  ::_exit(127);
}

}  // namespace

pid_t spawn_process(const SpawnRequest& request) {
  if (request.argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  // Everything the child needs is built before fork: a forked copy of a
  // threaded process must not allocate.
  std::vector<std::string> args = request.argv;
  std::vector<std::string> env = child_environment(request);
  const std::vector<char*> argv = pointers_to(args);
  const std::vector<char*> envp = pointers_to(env);
  sigset_t unblock;
  sigemptyset(&unblock);
  for (int signo : request.unblock_signals) sigaddset(&unblock, signo);

  const PreparedChild child{argv.data(), envp.data(), unblock,
                            request.end_with_parent ? ::getpid() : -1, &request};

  const pid_t pid = ::fork();
  if (pid == 0) exec_child(child);
  // Also here, so the group exists before this returns, whoever runs first.
  if (pid > 0 && request.own_process_group) ::setpgid(pid, pid);
  return pid < 0 ? -1 : pid;
}

int decode_exit_status(int wait_status) {
  if (WIFSTOPPED(wait_status)) return 1;
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return 1;
}

ReapResult reap_nonblocking(pid_t pid, int* decoded) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return ReapResult::kRunning;
  if (got != pid) return ReapResult::kFailed;
  if (decoded) *decoded = decode_exit_status(status);
  return ReapResult::kExited;
}

bool reap_blocking(pid_t pid, int* decoded) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return false;
  if (decoded) *decoded = decode_exit_status(status);
  return true;
}

int terminate_and_reap(pid_t pid, int grace_ms, int poll_ms) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  int decoded = -1;
  while (true) {
    const ReapResult reaped = reap_nonblocking(pid, &decoded);
    if (reaped == ReapResult::kExited) return decoded;
    if (reaped == ReapResult::kFailed) return -1;  // not ours to signal any more
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  ::kill(pid, SIGKILL);
  return reap_blocking(pid, &decoded) ? decoded : -1;
}

}  // namespace captions
