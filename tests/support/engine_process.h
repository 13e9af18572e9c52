#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "platform/unique_fd.h"
#include "support/wait.h"

namespace captions::testing {

// How a child process ended.
struct ExitStatus {
  bool exited = false;  // ended through exit(); `code` holds its code
  int code = -1;
  int signal = 0;       // when killed by a signal
};

// How the child's end of things is set up, beyond the defaults.
struct ChildSetup {
  // The child leads a new process group, as a shell's foreground job does,
  // so that a signal to the whole group (send_signal_to_group) reaches it
  // and what it started in that group, never this test.
  bool own_process_group = false;
  // The child's ends of its stdin / stdout pipes in non-blocking mode, as
  // some host runtimes leave them.
  bool nonblocking_stdin = false;
  bool nonblocking_stdout = false;
  // The child's stdin / stdout is a terminal (a pseudo-terminal in raw
  // mode, whose other side stands in for the pipe here), as when a person
  // runs the engine by hand; `terminal_columns` is its width (0: unknown).
  bool terminal_stdin = false;
  bool terminal_stdout = false;
  int terminal_columns = 0;
  // The child's current folder; empty: this process's.
  std::string working_dir;
};

// Drives an executable the way the host application drives the engine: its
// stdin, stdout and stderr are pipes held here. The child is always killed
// (SIGKILL) and reaped when the object goes away.
class EngineProcess {
 public:
  // Starts `exe` (the engine binary unless given) with `args` after argv[0];
  // `env` entries are set on top of this process's environment.
  explicit EngineProcess(std::vector<std::string> args = {},
                         std::vector<std::pair<std::string, std::string>> env = {},
                         std::string exe = TALLOWIN_EXE, ChildSetup setup = {});
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Writes the bytes / the line plus LF to the child's stdin. False once the
  // child no longer reads (or stdin was closed).
  bool write_raw(std::string_view bytes);
  bool write_line(std::string_view line);
  bool write_json(const JsonValue& command);
  void close_stdin();
  // Stops reading the child's stdout: its further writes fail (EPIPE).
  void close_stdout() { stdout_fd_.reset(); }

  // The next stdout line (without LF), or nothing when none came in time or
  // stdout ended.
  std::optional<std::string> read_line(milliseconds timeout = kDefaultWait);
  // The next stdout line parsed as JSON; a line that is not JSON is a test
  // failure.
  std::optional<JsonValue> read_event(milliseconds timeout = kDefaultWait);
  // Reads events until one has "type" == `type` (the others stay in events()).
  std::optional<JsonValue> wait_for_event(std::string_view type, milliseconds timeout = kDefaultWait);
  // Every event read so far, in order.
  const std::vector<JsonValue>& events() const { return events_; }

  // Waits for the child to end, collecting its output meanwhile.
  std::optional<ExitStatus> wait_exit(milliseconds timeout = kDefaultWait);
  // Waits for the child to end without reading anything it writes, as a
  // host that stopped reading.
  std::optional<ExitStatus> wait_exit_unread(milliseconds timeout = kDefaultWait);
  bool send_signal(int signal);
  // Sends `signal` to the child's whole process group (ChildSetup::own_process_group),
  // as a terminal's Ctrl-C does.
  bool send_signal_to_group(int signal);
  // Waits until the child catches or blocks `signal` (Linux:
  // /proc/<pid>/status), so a signal sent afterwards is not fatal by default.
  bool wait_signal_handler(int signal, milliseconds timeout = kDefaultWait);

  // All stderr text received so far (complete once the child has exited).
  const std::string& stderr_text() const { return stderr_; }
  // Stdout bytes received but not yet returned as lines.
  const std::string& pending_stdout() const { return stdout_; }
  // Whether the child's stdout pipe has no room left: its writes wait (or,
  // non-blocking, fail with EAGAIN) until this side reads.
  bool stdout_full() const;

 private:
  // Polls stdout and stderr for up to `timeout`, appending what arrives.
  void pump(milliseconds timeout);
  bool reap(bool block);

  std::string exe_;
  pid_t pid_ = -1;
  UniqueFd stdin_;
  UniqueFd stdout_fd_;
  UniqueFd stderr_fd_;
  std::string stdout_;
  std::string stderr_;
  std::vector<JsonValue> events_;
  std::optional<ExitStatus> exit_;
};

}  // namespace captions::testing
