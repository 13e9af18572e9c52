#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/library_path.h"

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

TEST(ChildProcess, EnvironmentOverridesAndNullStdio) {
  char dir_template[] = "/tmp/child_process_test_XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string out = dir + "/out";
  ::setenv("CHILD_PROCESS_TEST_KEPT", "kept", 1);
  SpawnRequest request;
  request.set_env = {{library_path_variable(), prepend_library_dir("/opt/libs", "/usr/a:/usr/b")}};
  // Standard input reads as empty; standard output goes nowhere.
  const std::string script = "read -r line; echo \"[$line]$" + std::string(library_path_variable()) +
                             " $CHILD_PROCESS_TEST_KEPT\" > " + out + "; echo lost";
  EXPECT_EQ(run_shell(script, request), 0);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  EXPECT_EQ(text.str(), "[]/opt/libs:/usr/a:/usr/b kept\n");
  EXPECT_EQ(prepend_library_dir("/opt/libs", ""), "/opt/libs");
  std::remove(out.c_str());
  ::rmdir(dir.c_str());
}

TEST(ChildProcess, TerminateEscalatesToKillAfterGrace) {
  SpawnRequest polite;
  polite.argv = {"/bin/sh", "-c", "exec sleep 60"};
  pid_t pid = spawn_process(polite);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(terminate_and_reap(pid, 3000, 20), 143);

  SpawnRequest stubborn;
  stubborn.argv = {"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 60"};
  pid = spawn_process(stubborn);
  ASSERT_GT(pid, 0);
  ::usleep(200 * 1000);  // let the shell install its trap
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(terminate_and_reap(pid, 300, 20), 137);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));

  int decoded = 0;
  EXPECT_EQ(reap_nonblocking(pid, &decoded), ReapResult::kFailed);  // already reaped
}

}  // namespace
}  // namespace captions
