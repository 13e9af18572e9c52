#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Starting and ending child processes with POSIX fork/exec/waitpid.
namespace captions {

struct SpawnRequest {
  // argv[0] is the program, executed by path without any PATH search.
  std::vector<std::string> argv;
  // Variables set (overwriting) in the child; everything else is inherited
  // unless dropped below.
  std::vector<std::pair<std::string, std::string>> set_env;
  // Variables of this process that the child does not get: these names, and
  // every name that begins with one of the prefixes (set_env still applies).
  std::vector<std::string> drop_env;
  std::vector<std::string> drop_env_prefixes;
  // Signals unblocked in the child before it executes the program.
  std::vector<int> unblock_signals;
  // The child is killed (SIGKILL) when this process dies, so it cannot
  // outlive a parent that had no chance to clean up (Linux; elsewhere the
  // parent's own watch has to do). Older kernels send it already when the
  // thread that spawned it ends: that thread must live as long as the child
  // is meant to.
  bool end_with_parent = false;
  // Signals whose action goes back to the default in the child (one this
  // process ignores would stay ignored across exec), and whether every
  // signal is unblocked there.
  std::vector<int> default_signals;
  bool unblock_all_signals = false;
  // The child's standard input, output and error; -1: /dev/null.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // A process group of its own, so that a terminal's Ctrl-C to this
  // process's group does not reach it.
  bool own_process_group = true;
  // The child's current folder; empty: this process's. A child that cannot
  // enter it exits with 127, as one whose program cannot be executed.
  std::string working_dir;
  // Descriptors above 2 are closed before exec, close-on-exec or not. Only
  // a caller that means to hand its inheritable descriptors on (a test
  // playing a host application) turns this off.
  bool close_other_descriptors = true;
};

// Forks and executes the request: by default in a process group of its own,
// with standard input from /dev/null and standard output and error to
// /dev/null, and no other descriptor of this process reaching the program,
// close-on-exec or not. A program that cannot be executed makes the child
// exit with 127.
// Returns the child's id, or -1 when nothing was started (fork failed, or
// argv is empty).
pid_t spawn_process(const SpawnRequest& request);

// Exit status as one number: a normal exit gives its code, death by signal s
// gives 128 + s, and a stopped (or otherwise odd) status gives 1.
int decode_exit_status(int wait_status);

enum class ReapResult { kRunning, kExited, kFailed };

// waitpid without blocking; on kExited *decoded (if non-null) receives the
// decoded status. kFailed means the id is not (or no longer) our child.
ReapResult reap_nonblocking(pid_t pid, int* decoded);

// Blocking waitpid; false when the wait failed. *decoded as above.
bool reap_blocking(pid_t pid, int* decoded);

// Sends SIGTERM and reaps every poll_ms; a child still running grace_ms after
// the SIGTERM is sent SIGKILL and waited for. Returns the decoded status, or
// -1 when the child could not be reaped (someone else did).
int terminate_and_reap(pid_t pid, int grace_ms, int poll_ms);

}  // namespace captions
