#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Process helpers for the server tests: running the test helper executable,
// reading the files it writes and looking at process trees.
namespace captions::testing {

// Path of the helper executable (stand-in engine, watchdog, fake server).
std::string test_helper_path();

// Sets (or unsets, for nullopt) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Writes a shell script (the text after "#!/bin/sh\n") that its owner may
// run: a stand-in for a program the engine starts.
void write_script(const std::string& path, const std::string& body);

// The lines of a text file; none when it does not exist.
std::vector<std::string> read_lines(const std::string& path);

// What each open descriptor of a process refers to ("pipe:[1234]", a path,
// ...), from /proc.
std::vector<std::string> descriptor_targets(pid_t pid);

// The environment of a process ("NAME=value" entries), from /proc.
std::vector<std::string> environment_of(pid_t pid);

// Direct children of a process, from /proc.
std::vector<pid_t> children_of(pid_t pid);
// Whether a process id is in use (a zombie counts as in use).
bool process_exists(pid_t pid);

// Waits built on wait_until: each fails the test when `timeout` runs out,
// and then returns what is said below.
// Contents of a file once it exists (written atomically); "" after timeout.
std::string wait_for_file(const std::string& path, std::chrono::milliseconds timeout);
// The number in a file once it exists; -1 after timeout.
pid_t wait_for_pid(const std::string& path, std::chrono::milliseconds timeout);
// Until the process is stopped (SIGSTOP takes effect only once the process
// is next scheduled); false after timeout.
bool wait_until_stopped(pid_t pid, std::chrono::milliseconds timeout);
// Until the process id is free; false after timeout.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds timeout);
// A child's decoded status once it ends; -1 after timeout (the child is then
// killed and reaped so nothing is left behind).
int wait_child(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace captions::testing
