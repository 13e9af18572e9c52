#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/library_path.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace captions {
namespace {

int run_shell(const std::string& script, SpawnRequest request = {}) {
  request.argv = {"/bin/sh", "-c", script};
  const pid_t pid = spawn_process(request);
  EXPECT_GT(pid, 0);
  int decoded = -1;
  EXPECT_TRUE(reap_blocking(pid, &decoded));
  return decoded;
}

TEST(ChildProcess, ExitStatusesDecode) {
  struct Case {
    const char* script;
    int decoded;
  } cases[] = {
      {"exit 0", 0}, {"exit 3", 3}, {"kill -KILL $$", 137}, {"kill -TERM $$", 143}, {"exit 255", 255},
  };
  for (const Case& c : cases) EXPECT_EQ(run_shell(c.script), c.decoded) << c.script;

  const int stopped = 0x137f;  // what waitpid reports for a child stopped by SIGSTOP
  ASSERT_TRUE(WIFSTOPPED(stopped));
  EXPECT_EQ(decode_exit_status(stopped), 1);
}

TEST(ChildProcess, UnexecutableProgramExits127WithoutPathSearch) {
  for (const char* program : {"/nonexistent/llama-server", "sh", "/etc/hostname"}) {
    SpawnRequest request;
    request.argv = {program};
    const pid_t pid = spawn_process(request);
    ASSERT_GT(pid, 0);
    int decoded = -1;
    ASSERT_TRUE(reap_blocking(pid, &decoded));
    EXPECT_EQ(decoded, 127) << program;
  }
  EXPECT_EQ(spawn_process(SpawnRequest{}), -1);
}

TEST(ChildProcess, EnvironmentOverridesDropsAndNullStdio) {
  const testing::TempDir dir;
  const std::string out = dir.file("out");
  ::setenv("CHILD_PROCESS_TEST_KEPT", "kept", 1);
  ::setenv("CPT_EXACT", "dropped", 1);
  ::setenv("CPT_EXACTLY", "kept too", 1);
  ::setenv("CPT_PREFIX_A", "dropped", 1);
  ::setenv("CPT_PREFIX_SET", "engine's", 1);
  SpawnRequest request;
  request.set_env = {{library_path_variable(), prepend_library_dir("/opt/libs", "/usr/a:/usr/b")},
                     {"CPT_PREFIX_SET", "child's"}};
  // A dropped name goes exactly; a dropped prefix takes every name it
  // begins, but not what set_env sets.
  request.drop_env = {"CPT_EXACT"};
  request.drop_env_prefixes = {"CPT_PREFIX_"};
  // Standard input reads as empty; standard output goes nowhere.
  const std::string script = "read -r line; echo \"[$line]$" + std::string(library_path_variable()) +
                             " $CHILD_PROCESS_TEST_KEPT,${CPT_EXACT-unset},$CPT_EXACTLY," +
                             "${CPT_PREFIX_A-unset},$CPT_PREFIX_SET\" > " + out + "; echo lost";
  EXPECT_EQ(run_shell(script, request), 0);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  EXPECT_EQ(text.str(), "[]/opt/libs:/usr/a:/usr/b kept,unset,kept too,unset,child's\n");
  for (const char* name : {"CPT_EXACT", "CPT_EXACTLY", "CPT_PREFIX_A", "CPT_PREFIX_SET"}) ::unsetenv(name);
  EXPECT_EQ(prepend_library_dir("/opt/libs", ""), "/opt/libs");
}

// A descriptor this process holds without close-on-exec (as a host may
// hand one over) must not reach the program; standard streams still do.
TEST(ChildProcess, ChildGetsNoDescriptorBeyondTheStandardStreams) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without O_CLOEXEC
  const int high = ::fcntl(fds[1], F_DUPFD, 900);
  ASSERT_GE(high, 900);
  for (const int fd : {fds[0], fds[1], high}) {
    const std::string fd_path = "/proc/$$/fd/" + std::to_string(fd);
    EXPECT_EQ(run_shell("test -e /proc/$$/fd/0 && test -e /proc/$$/fd/2 || exit 2; test -e " + fd_path + " && exit 1; exit 0"), 0)
        << "descriptor " << fd << " was inherited";
  }
  for (const int fd : {fds[0], fds[1], high}) ::close(fd);
}

// With end_with_parent the child dies with the process that spawned it,
// however that one ends.
TEST(ChildProcess, ChildEndsWithItsParent) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // the orphan comes to us
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    SpawnRequest request;
    request.argv = {"/bin/sleep", "60"};
    request.end_with_parent = true;
    const pid_t child = spawn_process(request);
    // It ties itself to this process before it executes the program.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string child_exe = "/proc/" + std::to_string(child) + "/exe";
    const bool executed = testing::poll_until([&] {
      std::error_code ec;
      const std::filesystem::path exe = std::filesystem::read_symlink(child_exe, ec);
      return !ec && exe != self;
    }, testing::kDefaultWait);
    if (!executed) {
      ::kill(child, SIGKILL);
      ::_exit(1);  // no report: the read below fails the test
    }
    if (::write(report[1], &child, sizeof child) != sizeof child) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t child = -1;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child))
      << "the child never executed its program";
  ::close(report[0]);
  ASSERT_GT(child, 0);
  ::kill(middle, SIGKILL);
  int decoded = -1;
  EXPECT_TRUE(reap_blocking(middle, &decoded));
  ASSERT_TRUE(reap_blocking(child, &decoded));
  EXPECT_EQ(decoded, 128 + SIGKILL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ChildProcess, TerminateEscalatesToKillAfterGrace) {
  SpawnRequest polite;
  polite.argv = {"/bin/sh", "-c", "exec sleep 60"};
  pid_t pid = spawn_process(polite);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(terminate_and_reap(pid, 3000, 20), 143);

  // Signalled only once the shell says its trap is in place.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  SpawnRequest stubborn;
  stubborn.argv = {"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 60"};
  stubborn.stdout_fd = ready[1];
  pid = spawn_process(stubborn);
  ::close(ready[1]);
  ASSERT_GT(pid, 0);
  char said[6] = {};
  EXPECT_EQ(::read(ready[0], said, sizeof said), static_cast<ssize_t>(sizeof said));
  ::close(ready[0]);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(terminate_and_reap(pid, 300, 20), 137);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));

  int decoded = 0;
  EXPECT_EQ(reap_nonblocking(pid, &decoded), ReapResult::kFailed);  // already reaped
}

}  // namespace
}  // namespace captions
