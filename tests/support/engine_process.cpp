/*
 * Runs a program as a child process with its standard streams on pipes or pseudo-terminals, so a
 * test can send it command lines and read its JSON events. Output takes one path: pump moves bytes
 * from the descriptors into stdout_ and stderr_, read_line cuts lines from stdout_, read_event
 * parses and records them, and wait_for_event picks one by type. reap collects the exit status
 * once into exit_, and the signalling methods check exit_ first, because a collected pid may be
 * reused by another process.
 */
#include "support/engine_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/child_process.h"
#include "support/protocol_schemas.h"
#include "support/test_pipe.h"

namespace captions::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Close-on-exec matters because the child is spawned without closing other descriptors: if it
// inherited the writing end of its own stdin, it would never see end of file there. On failure
// both arguments are left untouched.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// A pseudo-terminal in raw mode (bytes pass unchanged both ways) of
// `columns` width: `outer` is this side, `inner` the child's terminal.
bool make_terminal(UniqueFd& outer, UniqueFd& inner, int columns) {
  outer.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char name[128];
  if (!outer || ::grantpt(outer.get()) != 0 || ::unlockpt(outer.get()) != 0 ||
      ::ptsname_r(outer.get(), name, sizeof name) != 0) {
    return false;
  }
  inner.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios mode{};
  if (!inner || ::tcgetattr(inner.get(), &mode) != 0) return false;
  ::cfmakeraw(&mode);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  return ::tcsetattr(inner.get(), TCSANOW, &mode) == 0 && ::ioctl(inner.get(), TIOCSWINSZ, &size) == 0;
}

}  // namespace

EngineProcess::EngineProcess(std::vector<std::string> args,
                             std::vector<std::pair<std::string, std::string>> env, std::string exe,
                             ChildSetup setup) {
  // A child that stops reading must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  // Copied before exe is moved into argv, because wait_signal_handler needs the path later.
  exe_ = exe;
  SpawnRequest request;
  request.argv.push_back(std::move(exe));
  for (auto& a : args) request.argv.push_back(std::move(a));
  request.set_env = std::move(env);

  // Being locals, these ends are dropped by this process when the constructor returns. If a
  // writing end stayed open here, reading the child's output would never reach end of stream.
  UniqueFd child_stdin, child_stdout, child_stderr;
  const bool made =
      (setup.terminal_stdin ? make_terminal(stdin_, child_stdin, setup.terminal_columns)
                            : make_pipe(child_stdin, stdin_)) &&
      (setup.terminal_stdout ? make_terminal(stdout_fd_, child_stdout, setup.terminal_columns)
                             : make_pipe(stdout_fd_, child_stdout)) &&
      make_pipe(stderr_fd_, child_stderr);
  if (!made) {
    ADD_FAILURE() << "pipe or terminal: " << std::strerror(errno);
    return;
  }
  // The flag belongs to the open file description, so the child inherits it, while this side's end
  // is a separate description and keeps blocking.
  if (setup.nonblocking_stdin) ::fcntl(child_stdin.get(), F_SETFL, O_NONBLOCK);
  if (setup.nonblocking_stdout) ::fcntl(child_stdout.get(), F_SETFL, O_NONBLOCK);
  request.stdin_fd = child_stdin.get();
  request.stdout_fd = child_stdout.get();
  request.stderr_fd = child_stderr.get();
  // As a host application starts the engine: in this test's group unless
  // asked otherwise, handed whatever this process holds without
  // close-on-exec, with default signal actions and nothing blocked.
  request.own_process_group = setup.own_process_group;
  request.working_dir = setup.working_dir;
  request.close_other_descriptors = false;
  // An ignored signal stays ignored across exec, so without this the child would inherit the
  // SIG_IGN set for SIGPIPE above.
  request.default_signals = {SIGPIPE, SIGINT, SIGTERM};
  request.unblock_all_signals = true;
  pid_ = spawn_process(request);
  if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

// SIGKILL cannot be caught or ignored, so the blocking reap that follows it comes to an end and
// leaves no zombie.
EngineProcess::~EngineProcess() {
  if (pid_ > 0 && !exit_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
}

// Loops because write may take only part of the bytes. A false return can therefore come after
// some of them were already sent.
bool EngineProcess::write_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!stdin_) return false;
    const ssize_t n = ::write(stdin_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool EngineProcess::write_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  return write_raw(text);
}

bool EngineProcess::write_json(const JsonValue& command) { return write_line(stringify_json(command)); }

void EngineProcess::close_stdin() { stdin_.reset(); }

// Does one poll and at most one read per stream, so callers loop until they have what they need. A
// stream already closed has a negative descriptor, which poll skips.
void EngineProcess::pump(milliseconds timeout) {
  pollfd fds[2] = {{stdout_fd_.get(), POLLIN, 0}, {stderr_fd_.get(), POLLIN, 0}};
  if (!stdout_fd_ && !stderr_fd_) return;
  const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return;
  UniqueFd* owners[2] = {&stdout_fd_, &stderr_fd_};
  std::string* sinks[2] = {&stdout_, &stderr_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buf[65536];
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // Errors other than EINTR count as the end too: on Linux, reading a pseudo-terminal whose
      // child side is closed fails with EIO instead of returning 0.
      owners[i]->reset();  // end of stream
    }
  }
}

// The buffer is searched before the deadline is checked, so a zero timeout still returns a line
// already buffered. With "a\nb" buffered it returns "a" and keeps "b"; text without a newline is
// not returned, even at end of stream.
std::optional<std::string> EngineProcess::read_line(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto lf = stdout_.find('\n');
    if (lf != std::string::npos) {
      std::string line = stdout_.substr(0, lf);
      stdout_.erase(0, lf + 1);
      return line;
    }
    if (!stdout_fd_ || Clock::now() >= deadline) return std::nullopt;
    pump(time_left(deadline));
  }
}

std::optional<JsonValue> EngineProcess::read_event(milliseconds timeout) {
  const auto line = read_line(timeout);
  if (!line) return std::nullopt;
  auto event = parse_event_line(*line);
  if (!event) return std::nullopt;
  events_.push_back(*event);
  return event;
}

// One deadline covers all the reads. Events of other types are consumed but stay in events_, and a
// line that does not parse ends the wait early.
std::optional<JsonValue> EngineProcess::wait_for_event(std::string_view type, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (auto event = read_event(time_left(deadline))) {
    const auto it = event->as_object().find("type");
    if (it != event->as_object().end() && it->second.as_string() == type) return event;
  }
  return std::nullopt;
}

// waitpid hands out a status only once, hence the early return when exit_ is set. Without block, a
// child still running makes waitpid return 0, which gives false.
bool EngineProcess::reap(bool block) {
  if (exit_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  exit_ = s;
  return true;
}

std::optional<ExitStatus> EngineProcess::wait_exit(milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (!exit_) {
    if (reap(false)) break;
    if (Clock::now() >= deadline) return std::nullopt;
    // Keep draining output so a chatty child cannot block on a full pipe.
    if (stdout_fd_ || stderr_fd_) {
      // Short slices let the loop notice an exit within about 20 ms, even when a quiet grandchild
      // keeps the pipes open.
      pump(std::min(milliseconds(20), time_left(deadline)));
    } else {
      ::usleep(10000);
    }
  }
  // Collect what is still in the pipes (unless a grandchild holds them open).
  const auto drain_deadline = Clock::now() + milliseconds(2000);
  while ((stdout_fd_ || stderr_fd_) && Clock::now() < drain_deadline) pump(milliseconds(50));
  return exit_;
}

// Leaves the output in the pipes, so a child stuck writing to a full one runs into the timeout
// here, where wait_exit would free it.
std::optional<ExitStatus> EngineProcess::wait_exit_unread(milliseconds timeout) {
  if (pid_ <= 0 || !poll_until([this] { return reap(false); }, timeout)) return std::nullopt;
  return exit_;
}

bool EngineProcess::stdout_full() const {
  if (!stdout_fd_) return false;
  // A pipe opened through /proc as a FIFO is: this gives a writing end to
  // ask poll(2) about, without taking the child's.
  const UniqueFd write_end(
      ::open(("/proc/self/fd/" + std::to_string(stdout_fd_.get())).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  return write_end && pipe_full(write_end.get());
}

bool EngineProcess::send_signal(int signal) { return pid_ > 0 && !exit_ && ::kill(pid_, signal) == 0; }

// A negative pid addresses the process group of that number, which exists only if the child leads
// its own group; otherwise kill fails and this returns false.
bool EngineProcess::send_signal_to_group(int signal) {
  return pid_ > 0 && !exit_ && ::kill(-pid_, signal) == 0;
}

// A signal counts as taken when it is caught or blocked, as the masks in /proc/<pid>/status show.
bool EngineProcess::wait_signal_handler(int signal, milliseconds timeout) {
  const std::string proc = "/proc/" + std::to_string(pid_);
  std::error_code ignored;
  const auto program = std::filesystem::canonical(exe_, ignored);
  const auto handles_signal = [&] {
    // Only the executed program counts: between fork and exec the child
    // still has this process's signal state (a sanitizer runtime even
    // blocks every signal around fork).
    if (std::filesystem::read_symlink(proc + "/exe", ignored) != program) return false;
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigCgt:", 0) != 0 && line.rfind("SigBlk:", 0) != 0) continue;
      // Drops the seven characters of the label and reads the mask as hexadecimal. Signal n is bit
      // n - 1, so SIGTERM (15) is tested with 0x4000.
      const unsigned long long taken = std::stoull(line.substr(7), nullptr, 16);
      if (taken & (1ull << (signal - 1))) return true;
    }
    return false;
  };
  // A child that ended meanwhile will never catch it.
  return poll_until([&] { return handles_signal() || reap(false); }, timeout) && !exit_;
}

}  // namespace captions::testing
