#include "support/process_tools.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/child_process.h"
#include "support/wait.h"

namespace captions::testing {

std::string test_helper_path() {
#ifdef TALLOWIN_SERVERS_TEST_HELPER
  return TALLOWIN_SERVERS_TEST_HELPER;
#else
  return {};
#endif
}

// Only the pointer to the name is kept, so the name must outlive the object; a string literal
// does.
ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // Copied before the change, because setenv may invalidate what getenv returned.
  if (const char* old = std::getenv(name)) old_ = old;
  value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

void write_script(const std::string& path, const std::string& body) {
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // becomes executable.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string wait_for_file(const std::string& path, std::chrono::milliseconds timeout) {
  std::string text;
  wait_until("a file at " + path, [&] {
    std::ifstream in(path);
    std::stringstream read;
    read << in.rdbuf();
    text = read.str();
    // An empty file counts as not written yet, and each poll rereads it from the start.
    return !text.empty();
  }, timeout);
  return text;
}

pid_t wait_for_pid(const std::string& path, std::chrono::milliseconds timeout) {
  const std::string text = wait_for_file(path, timeout);
  return text.empty() ? -1 : static_cast<pid_t>(std::strtol(text.c_str(), nullptr, 10));
}

std::vector<std::string> environment_of(pid_t pid) {
  std::vector<std::string> entries;
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  // Entries in environ end with a zero byte, not a newline, so a value may itself contain line
  // breaks.
  for (std::string entry; std::getline(in, entry, '\0');) entries.push_back(entry);
  return entries;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> descriptor_targets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  // With `ec`, a process that is already gone gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec) targets.push_back(target);
  }
  return targets;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

// Signal 0 delivers nothing and only checks the id. An error other than ESRCH, such as EPERM,
// still means that the process exists.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

bool wait_until_stopped(pid_t pid, std::chrono::milliseconds timeout) {
  const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  return wait_until("process " + std::to_string(pid) + " to be stopped", [&] {
    std::ifstream stat(stat_path);
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which is in parentheses.
    const std::size_t close = line.rfind(')');
    // In "12 (sh) T 1" the state is two places after the parenthesis. The search runs from the
    // right because a command name may contain ')' itself.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
  }, timeout);
}

// A zombie still exists, so a child has to be reaped elsewhere for this to succeed.
bool wait_until_gone(pid_t pid, std::chrono::milliseconds timeout) {
  return wait_until("process " + std::to_string(pid) + " to be gone", [&] { return !process_exists(pid); }, timeout);
}

int wait_child(pid_t pid, std::chrono::milliseconds timeout) {
  int decoded = -1;
  ReapResult reaped = ReapResult::kFailed;
  const bool ended = wait_until("child " + std::to_string(pid) + " to end", [&] {
    reaped = reap_nonblocking(pid, &decoded);
    return reaped != ReapResult::kRunning;
  }, timeout);
  // -1 also stands for a child that could not be reaped as exited.
  if (ended) return reaped == ReapResult::kExited ? decoded : -1;
  ::kill(pid, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this blocking wait follows a certain end.
  reap_blocking(pid, nullptr);
  return -1;
}

}  // namespace captions::testing
