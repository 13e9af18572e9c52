#include "servers/child_supervisor_mode.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "servers/server_runtime_dir.h"
#include "support/fd_census.h"
#include "support/fixtures.h"
#include "support/process_tools.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace captions {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

int call_mode(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run_child_supervisor_mode(static_cast<int>(args.size()), argv.data());
}

TEST(ChildSupervisorMode, CommandLineRejectionsStartNothing) {
  const std::string me = std::to_string(::getppid());
  struct Case {
    std::vector<std::string> args;
    int result;
  } cases[] = {
      {{"tallowin"}, -1},
      {{"tallowin", "--supervise-child", me, "--"}, -1},  // nothing to run
      {{"tallowin", "--supervise-child", me, "-x", "/bin/true"}, -1},
      {{"tallowin", "--supervise", me, "--", "/bin/true"}, -1},
      {{"tallowin", "--wav", "a.wav", "--", "/bin/true"}, -1},
      {{"tallowin", "--supervise-child", "1", "--", "/bin/true"}, 2},
      {{"tallowin", "--supervise-child", "0", "--", "/bin/true"}, 2},
      {{"tallowin", "--supervise-child", "-5", "--", "/bin/true"}, 2},
      {{"tallowin", "--supervise-child", me + "x", "--", "/bin/true"}, 2},
      {{"tallowin", "--supervise-child", "", "--", "/bin/true"}, 2},
      {{"tallowin", "--supervise-child", "99999999999999999999", "--", "/bin/true"}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_mode(c.args), c.result) << ::testing::PrintToString(c.args);
  }
  EXPECT_TRUE(testing::no_child_processes());
}

// How the helper watches: the system's watcher, the polling fallback, or a
// watcher that cannot watch signals (which must fall back to polling).
enum class Watching { kWatcher, kPolling, kNoSignalWatch };

// Runs the helper as a watchdog of `program` with this test as its engine.
pid_t start_watchdog(Watching watching, const std::vector<std::string>& program) {
  SpawnRequest request;
  request.argv = {testing::test_helper_path()};
  if (watching == Watching::kPolling) request.argv.push_back("--poll");
  if (watching == Watching::kNoSignalWatch) request.argv.push_back("--no-signal-watch");
  request.argv.insert(request.argv.end(), {"--supervise-child", std::to_string(::getpid()), "--"});
  request.argv.insert(request.argv.end(), program.begin(), program.end());
  return spawn_process(request);
}

// A shell that records its pid (which `exec` hands to sleep) and waits.
std::vector<std::string> sleeper(const std::string& pid_file, bool ignore_term = false) {
  const std::string trap = ignore_term ? "trap '' TERM; " : "";
  return {
      "/bin/sh", "-c",
      trap + "echo $$ > " + pid_file + ".tmp && mv " + pid_file + ".tmp " + pid_file + " && exec sleep 600"};
}

// The sleeper's id once it runs `sleep`: before that its shell may still be
// waiting for `mv`, which a kill would leave behind as an orphan (and, with
// this test as subreaper, as a child of the test).
pid_t wait_for_sleeping_server(const std::string& pid_file) {
  const pid_t pid = testing::wait_for_pid(pid_file, 30s);
  if (pid <= 0) return pid;
  const bool sleeping = testing::wait_until("the server to run sleep", [pid] {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "sleep";
  }, 30s);
  return sleeping ? pid : -1;
}

class WatchdogModes : public ::testing::TestWithParam<bool> {};  // param: polling fallback

TEST_P(WatchdogModes, ChildExitStatusPassesThrough) {
  struct Case {
    std::vector<std::string> program;
    int result;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 3"}, 3},
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"/bin/sh", "-c", "kill -KILL $$"}, 137},
      {{"/bin/sh", "-c", "sleep 0.7; exit 5"}, 5},  // seen after at least one wait timeout
      {{"/nonexistent/llama-server", "-m", "x"}, 127},
      {{"sh", "-c", "exit 3"}, 127},  // no PATH search
  };
  for (const Case& c : cases) {
    const pid_t watchdog = start_watchdog(GetParam() ? Watching::kPolling : Watching::kWatcher, c.program);
    ASSERT_GT(watchdog, 0);
    EXPECT_EQ(testing::wait_child(watchdog, 30s), c.result) << ::testing::PrintToString(c.program);
  }
  EXPECT_TRUE(testing::no_child_processes());
}

TEST_P(WatchdogModes, EngineKilledEndsTheServer) {
  // Orphans are re-parented to this test, so the watchdog can be reaped here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir dir;
  // The server's socket folder, named to the watchdog as the engine does.
  const std::string server_dir = dir.file(std::string(kServerDirPrefix) + "-" + std::to_string(::getpid()) + "-Xy12Zw");
  ASSERT_EQ(::mkdir(server_dir.c_str(), 0700), 0);
  std::ofstream(server_dir + "/llama-server.sock") << "x";
  SpawnRequest engine_request;
  engine_request.argv = {testing::test_helper_path(), "--spawn-watchdog", dir.file("watchdog")};
  engine_request.set_env = {{kWatchdogServerDirVariable, server_dir}};
  if (GetParam()) engine_request.argv[1] = "--spawn-watchdog-polling";
  const std::vector<std::string> server = sleeper(dir.file("server"));
  engine_request.argv.insert(engine_request.argv.end(), server.begin(), server.end());
  const pid_t engine = spawn_process(engine_request);
  ASSERT_GT(engine, 0);

  const pid_t watchdog = testing::wait_for_pid(dir.file("watchdog"), 30s);
  const pid_t server_pid = wait_for_sleeping_server(dir.file("server"));
  ASSERT_GT(watchdog, 0);
  ASSERT_GT(server_pid, 0);
  for (const std::string& entry : testing::environment_of(server_pid)) {
    EXPECT_NE(entry.rfind(std::string(kWatchdogServerDirVariable) + "=", 0), 0u);  // the server is not told
  }

  ::kill(engine, SIGKILL);
  EXPECT_EQ(testing::wait_child(engine, 30s), 137);
  const auto killed_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::wait_until_gone(server_pid, 30s));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);
  RecordProperty("server_gone_ms", static_cast<int>(took.count()));
  std::printf("server gone %lld ms after the engine was killed\n", static_cast<long long>(took.count()));
  EXPECT_EQ(testing::wait_child(watchdog, 30s), 0);
  EXPECT_FALSE(std::filesystem::exists(server_dir));  // the engine could not remove it
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(testing::no_child_processes());
}

INSTANTIATE_TEST_SUITE_P(Watchdog, WatchdogModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Polling" : "Watcher");
                         });

class TerminationRequests : public ::testing::TestWithParam<Watching> {};

TEST_P(TerminationRequests, SigtermEndsTheServerAndReturnsZero) {
  for (const bool ignores_term : {false, true}) {
    TempDir dir;
    const pid_t watchdog = start_watchdog(GetParam(), sleeper(dir.file("server"), ignores_term));
    ASSERT_GT(watchdog, 0);
    const pid_t server = wait_for_sleeping_server(dir.file("server"));
    ASSERT_GT(server, 0);
    ::kill(watchdog, SIGTERM);
    // A server that ignores SIGTERM is killed 2 s later.
    EXPECT_EQ(testing::wait_child(watchdog, 30s), 0) << "ignores_term=" << ignores_term;
    EXPECT_FALSE(testing::process_exists(server));
  }
  EXPECT_TRUE(testing::no_child_processes());
}

TEST_P(TerminationRequests, SigintIsPassedOnToo) {
  TempDir dir;
  const pid_t watchdog = start_watchdog(GetParam(), sleeper(dir.file("server")));
  ASSERT_GT(watchdog, 0);
  const pid_t server = wait_for_sleeping_server(dir.file("server"));
  ::kill(watchdog, SIGINT);
  EXPECT_EQ(testing::wait_child(watchdog, 30s), 0);
  EXPECT_FALSE(testing::process_exists(server));
}

std::string watching_name(const ::testing::TestParamInfo<Watching>& info) {
  switch (info.param) {
    case Watching::kWatcher:
      return "Watcher";
    case Watching::kPolling:
      return "Polling";
    case Watching::kNoSignalWatch:
      return "NoSignalWatch";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Watchdog, TerminationRequests,
                         ::testing::Values(Watching::kWatcher, Watching::kPolling, Watching::kNoSignalWatch),
                         watching_name);

// The watchdog itself killed, or stopped and then ended the way the
// engine's stop does (SIGTERM, SIGKILL after the grace time): its server
// goes with it instead of living on under init.
TEST(ChildSupervisorMode, ServerDiesWithItsWatchdog) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // an orphaned server would come to us
  for (const bool stopped_first : {false, true}) {
    SCOPED_TRACE(stopped_first ? "SIGSTOP, then the engine's stop" : "SIGKILL");
    TempDir dir;
    const pid_t watchdog = start_watchdog(Watching::kWatcher, sleeper(dir.file("server")));
    ASSERT_GT(watchdog, 0);
    const pid_t server = wait_for_sleeping_server(dir.file("server"));
    ASSERT_GT(server, 0);
    const auto began = std::chrono::steady_clock::now();
    if (stopped_first) {
      ::kill(watchdog, SIGSTOP);
      EXPECT_EQ(terminate_and_reap(watchdog, 300, 20), 128 + SIGKILL);
    } else {
      ::kill(watchdog, SIGKILL);
      EXPECT_EQ(testing::wait_child(watchdog, 30s), 128 + SIGKILL);
    }
    // Reaps the server if it was re-parented to us, so its id frees up.
    EXPECT_EQ(testing::wait_child(server, 10s), 128 + SIGKILL) << "the server outlived its watchdog";
    std::printf("server gone %lld ms after the watchdog was ended\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()));
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(testing::no_child_processes());
}

}  // namespace
}  // namespace captions
