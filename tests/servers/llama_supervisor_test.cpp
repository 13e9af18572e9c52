#include "servers/llama_supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/library_path.h"
#include "servers/llama_server_args.h"
#include "servers/loopback_http.h"
#include "support/fd_census.h"
#include "support/fixtures.h"
#include "support/process_tools.h"
#include "support/scripted_peer.h"

namespace captions {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

using Args = std::vector<std::string>;

TEST(LlamaServerArgs, ExactVectorWithDefaultsAndProjector) {
  LlamaServerSpec spec;
  spec.binary_path = "/opt/llama-server";
  spec.model_path = "/m/model.gguf";
  spec.threads = 6;
  spec.ctx_size = 4096;
  spec.gpu_layers = 99;
  spec.cache_ram_mib = 512;
  spec.supervisor_path = "/ignored/here";
  spec.library_dir = "/ignored/too";
  EXPECT_EQ(llama_server_args(spec, 8123),
            (Args{"/opt/llama-server", "-m", "/m/model.gguf", "--host", "127.0.0.1", "--port", "8123", "-t",
                  "6", "-c", "4096", "-ngl", "99", "-fa", "on", "--parallel", "1", "--cache-ram", "512"}));

  spec.threads = 0;
  spec.ctx_size = 0;
  spec.gpu_layers = -1;
  spec.cache_ram_mib = -5;
  spec.mmproj_path = "/m/mmproj.gguf";
  const Args args = llama_server_args(spec, 1);
  ASSERT_EQ(args.size(), 21u);
  EXPECT_EQ(args[8], "4");
  EXPECT_EQ(args[10], "2048");
  EXPECT_EQ(args[12], "0");
  EXPECT_EQ(args[18], "0");
  EXPECT_EQ(args[19], "--mmproj");
  EXPECT_EQ(args[20], "/m/mmproj.gguf");
}

// A spec that runs the fake server of the helper executable. Its -m value
// selects the behaviour and names a log that gets one line per launch.
LlamaServerSpec fake_spec(const std::string& mode, const TempDir& dir) {
  LlamaServerSpec spec;
  spec.binary_path = testing::test_helper_path();
  spec.model_path = mode + ":" + dir.file("launches");
  return spec;
}

TEST(LlamaSupervisor, StartsStopsAndReportsState) {
  TempDir dir;
  LlamaSupervisor supervisor;
  EXPECT_EQ(supervisor.port.load(), 0);
  EXPECT_EQ(supervisor.last_exit_code.load(), -1);
  EXPECT_FALSE(supervisor.is_alive());

  LlamaServerSpec spec = fake_spec("healthy", dir);
  ::setenv(library_path_variable(), "/usr/lib/old", 1);
  spec.library_dir = "/opt/llama/lib";
  std::string error = "untouched";
  ASSERT_TRUE(supervisor.start(spec, &error, 30000));
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(supervisor.is_alive());
  EXPECT_GT(supervisor.port.load(), 0);
  EXPECT_EQ(http_get_loopback(supervisor.port.load(), "/health", 2000).status, 200);
  EXPECT_EQ(testing::read_lines(dir.file("launches")), Args{"/opt/llama/lib:/usr/lib/old"});

  const pid_t server = supervisor.pid();
  const int port = supervisor.port.load();
  supervisor.stop();
  EXPECT_FALSE(testing::process_exists(server));
  EXPECT_FALSE(supervisor.is_alive());
  EXPECT_EQ(supervisor.pid(), -1);
  EXPECT_EQ(supervisor.port.load(), port);          // stop keeps the last port
  EXPECT_EQ(supervisor.last_exit_code.load(), -1);  // and does not record a status
  supervisor.stop();                                // repeatable
  ::unsetenv(library_path_variable());

  // Without a library dir the environment is left alone.
  spec.library_dir.clear();
  ASSERT_TRUE(supervisor.start(spec, &error, 30000));
  supervisor.stop();
  EXPECT_EQ(testing::read_lines(dir.file("launches")).back(), "(unset)");
  EXPECT_TRUE(testing::no_child_processes());
}

TEST(LlamaSupervisor, EmptyPathsFailWithoutForking) {
  LlamaSupervisor supervisor;
  for (const auto& [binary, model] : {std::pair{"", "m.gguf"}, std::pair{"/bin/true", ""}}) {
    LlamaServerSpec spec;
    spec.binary_path = binary;
    spec.model_path = model;
    std::string error;
    EXPECT_FALSE(supervisor.start(spec, &error, 1000));
    EXPECT_EQ(error, "llama-server binary or model path is empty");
  }
  EXPECT_FALSE(supervisor.start(LlamaServerSpec{}, nullptr, 1000));  // a null error sink is fine
  EXPECT_TRUE(testing::no_child_processes());
}

TEST(LlamaSupervisor, BusyFixedPortFailsAfterOneProbe) {
  TempDir dir;
  testing::ScriptedPeer squatter([](testing::PeerConnection&) {});
  ASSERT_GT(squatter.port(), 0);
  LlamaServerSpec spec = fake_spec("healthy", dir);
  spec.port = squatter.port();
  LlamaSupervisor supervisor;
  std::string error;
  EXPECT_FALSE(supervisor.start(spec, &error, 5000));
  EXPECT_EQ(error, "local port " + std::to_string(squatter.port()) + " is already in use");
  EXPECT_TRUE(testing::read_lines(dir.file("launches")).empty());
  EXPECT_TRUE(testing::no_child_processes());
}

// 70000 would go out as port 4464 and talk to whatever listens there.
TEST(LlamaSupervisor, FixedPortBeyond65535IsRefusedWithoutStarting) {
  TempDir dir;
  for (const int port : {65536, 70000}) {
    LlamaServerSpec spec = fake_spec("healthy", dir);
    spec.port = port;
    LlamaSupervisor supervisor;
    std::string error;
    EXPECT_FALSE(supervisor.start(spec, &error, 5000));
    EXPECT_EQ(error, "local port " + std::to_string(port) + " is outside 1..65535");
  }
  EXPECT_TRUE(testing::read_lines(dir.file("launches")).empty());
  EXPECT_TRUE(testing::no_child_processes());
}

TEST(LlamaSupervisor, ChildThatExitsEarlyIsRetriedOnPickedPortsOnly) {
  struct Case {
    const char* mode;
    bool fixed_port;
    int launches;
    int exit_code;
  } cases[] = {
      {"exit-5", false, 3, 5},
      {"exit-5", true, 1, 5},
      {"exit-0", false, 3, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    LlamaServerSpec spec = fake_spec(c.mode, dir);
    if (c.fixed_port) spec.port = pick_free_loopback_port();
    LlamaSupervisor supervisor;
    std::string error;
    EXPECT_FALSE(supervisor.start(spec, &error, 30000));
    EXPECT_EQ(error,
              "llama-server exited before becoming healthy (exit=" + std::to_string(c.exit_code) + ")");
    EXPECT_EQ(testing::read_lines(dir.file("launches")).size(), static_cast<size_t>(c.launches)) << c.mode;
    EXPECT_EQ(supervisor.last_exit_code.load(), c.exit_code);
    EXPECT_FALSE(supervisor.is_alive());
  }

  // A program that cannot be executed exits 127 in each of the three attempts.
  LlamaServerSpec missing;
  missing.binary_path = "/nonexistent/llama-server";
  missing.model_path = "/m.gguf";
  LlamaSupervisor supervisor;
  std::string error;
  EXPECT_FALSE(supervisor.start(missing, &error, 30000));
  EXPECT_EQ(error, "llama-server exited before becoming healthy (exit=127)");
  EXPECT_TRUE(testing::no_child_processes());
}

// Launched and awaited in two steps (other work runs in between), a server
// is retried, awaited and given up on exactly as by start.
TEST(LlamaSupervisor, LaunchThenWaitReadyBehavesAsStart) {
  {
    TempDir dir;
    LlamaSupervisor supervisor;
    std::string error;
    ASSERT_TRUE(supervisor.launch(fake_spec("exit-5", dir), &error)) << error;
    EXPECT_FALSE(supervisor.wait_ready(&error, 30000));
    EXPECT_EQ(error, "llama-server exited before becoming healthy (exit=5)");
    EXPECT_EQ(testing::read_lines(dir.file("launches")).size(), 3u);
  }
  {
    TempDir dir;
    LlamaSupervisor supervisor;
    std::string error;
    ASSERT_TRUE(supervisor.launch(fake_spec("unhealthy", dir), &error));
    EXPECT_TRUE(supervisor.is_alive());
    EXPECT_FALSE(supervisor.wait_ready(&error, 60000, [] { return true; }));
    EXPECT_EQ(error, "interrupted while waiting for llama-server /health");
  }
  {
    TempDir dir;
    LlamaSupervisor supervisor;
    std::string error;
    ASSERT_TRUE(supervisor.launch(fake_spec("healthy", dir), &error));
    EXPECT_TRUE(supervisor.wait_ready(&error, 30000)) << error;
    EXPECT_TRUE(supervisor.is_alive());
  }
  EXPECT_TRUE(testing::no_child_processes());
}

TEST(LlamaSupervisor, NeverHealthyTimesOutAndStopsTheChild) {
  TempDir dir;
  LlamaSupervisor supervisor;
  std::string error;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(supervisor.start(fake_spec("unhealthy", dir), &error, 1500));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 1500ms);
  EXPECT_EQ(error, "timed out waiting for llama-server /health");
  EXPECT_EQ(testing::read_lines(dir.file("launches")).size(), 1u);  // no retry after a timeout
  EXPECT_FALSE(supervisor.is_alive());
  EXPECT_TRUE(testing::no_child_processes());
}

TEST(LlamaSupervisor, StopEscalatesToSigkillForAServerIgnoringSigterm) {
  TempDir dir;
  LlamaSupervisor supervisor;
  ASSERT_TRUE(supervisor.start(fake_spec("ignore-term", dir), nullptr, 30000));
  const pid_t server = supervisor.pid();
  const auto begin = std::chrono::steady_clock::now();
  supervisor.stop();
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 2900ms);
  EXPECT_FALSE(testing::process_exists(server));
  EXPECT_TRUE(testing::no_child_processes());
}

TEST(LlamaSupervisor, IsAliveRecordsTheStatusOfADeadChildOnce) {
  TempDir dir;
  LlamaSupervisor supervisor;
  ASSERT_TRUE(supervisor.start(fake_spec("healthy", dir), nullptr, 30000));
  ::kill(supervisor.pid(), SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (supervisor.is_alive() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(supervisor.last_exit_code.load(), 137);
  EXPECT_EQ(supervisor.pid(), -1);
  supervisor.last_exit_code = 42;  // a second call must not touch it
  EXPECT_FALSE(supervisor.is_alive());
  EXPECT_EQ(supervisor.last_exit_code.load(), 42);
  EXPECT_TRUE(testing::no_child_processes());
}

TEST(LlamaSupervisor, StopFromAnotherThreadEndsAStartInProgress) {
  TempDir dir;
  LlamaSupervisor supervisor;
  std::string error;
  std::thread stopper([&] {
    // Wait until the first server runs (it logs its launch), then stop it
    // under start's feet.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (testing::read_lines(dir.file("launches")).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(200ms);
    supervisor.stop();
  });
  EXPECT_FALSE(supervisor.start(fake_spec("unhealthy", dir), &error, 60000));
  stopper.join();
  EXPECT_EQ(error, "llama-server exited before becoming healthy (exit=-1)");
  EXPECT_EQ(testing::read_lines(dir.file("launches")).size(), 1u);  // no new server after a stop
  EXPECT_TRUE(testing::no_child_processes());
}

TEST(LlamaSupervisor, WatchdogStandsBetweenSupervisorAndServer) {
  // A descriptor the engine holds without close-on-exec (the host's, say)
  // reaches neither the watchdog nor the server.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string pipe_name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fds[1])).string();
  TempDir dir;
  LlamaServerSpec spec = fake_spec("healthy", dir);
  spec.supervisor_path = testing::test_helper_path();
  LlamaSupervisor supervisor;
  std::string error;
  ASSERT_TRUE(supervisor.start(spec, &error, 30000)) << error;
  const pid_t watchdog = supervisor.pid();
  const std::vector<pid_t> servers = testing::children_of(watchdog);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_TRUE(supervisor.is_alive());
  for (const pid_t pid : {watchdog, servers[0]}) {
    for (const std::string& target : testing::descriptor_targets(pid)) EXPECT_NE(target, pipe_name) << pid;
  }
  ::close(fds[0]);
  ::close(fds[1]);

  supervisor.stop();  // SIGTERM to the watchdog, which ends the server
  EXPECT_FALSE(testing::process_exists(watchdog));
  EXPECT_TRUE(testing::wait_until_gone(servers[0], 10s));

  // The watchdog passes the server's own status on.
  ASSERT_TRUE(supervisor.start(spec, &error, 30000)) << error;
  ::kill(testing::children_of(supervisor.pid()).at(0), SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (supervisor.is_alive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(supervisor.last_exit_code.load(), 137);
  EXPECT_TRUE(testing::no_child_processes());
}

TEST(LlamaSupervisor, NothingLeaksAcrossStarts) {
  TempDir dir;
  const int fds_before = testing::open_fd_count();
  {
    LlamaSupervisor supervisor;
    ASSERT_TRUE(supervisor.start(fake_spec("healthy", dir), nullptr, 30000));
    ASSERT_TRUE(
        supervisor.start(fake_spec("healthy", dir), nullptr, 30000));  // restarts: the first one is stopped
    EXPECT_EQ(testing::read_lines(dir.file("launches")).size(), 2u);
    EXPECT_FALSE(supervisor.start(fake_spec("exit-1", dir), nullptr, 30000));
  }  // the destructor stops whatever runs
  EXPECT_EQ(testing::open_fd_count(), fds_before);
  EXPECT_TRUE(testing::no_child_processes());
}

}  // namespace
}  // namespace captions
