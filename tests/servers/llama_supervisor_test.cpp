#include "servers/llama_supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/library_path.h"
#include "servers/llama_server_args.h"
#include "servers/loopback_http.h"
#include "servers/server_log.h"
#include "servers/server_runtime_dir.h"
#include "support/fd_census.h"
#include "support/fixtures.h"
#include "support/process_tools.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/scripted_peer.h"

namespace captions {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

using Args = std::vector<std::string>;

// What a failed start says when no log was asked for.
const std::string kKeepOutputNote = server_output_note("", "");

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
  const Args hardening = {"--no-webui", "--no-slots", "--cors-origins", "none", "--no-cors-credentials"};
  Args expected = {"/opt/llama-server", "-m", "/m/model.gguf", "--host", "127.0.0.1", "--port", "8123", "-t",
                   "6", "-c", "4096", "-ngl", "99", "-fa", "on", "--parallel", "1", "--cache-ram", "512"};
  expected.insert(expected.end(), hardening.begin(), hardening.end());
  EXPECT_EQ(llama_server_args(spec, ServerEndpoint::tcp(8123, "s3cret")), expected);

  // On a socket its path is the host and there is no port. The key is never
  // on the command line, which every user can read.
  spec.threads = 0;
  spec.ctx_size = 0;
  spec.gpu_layers = -1;
  spec.cache_ram_mib = -5;
  spec.mmproj_path = "/m/mmproj.gguf";
  expected = {"/opt/llama-server", "-m", "/m/model.gguf", "--host", "/run/user/7/t/llama-server.sock", "-t", "4",
              "-c", "2048", "-ngl", "0", "-fa", "on", "--parallel", "1", "--cache-ram", "0"};
  expected.insert(expected.end(), hardening.begin(), hardening.end());
  expected.insert(expected.end(), {"--mmproj", "/m/mmproj.gguf"});
  const Args args = llama_server_args(spec, ServerEndpoint::local_socket("/run/user/7/t/llama-server.sock", "s3cret"));
  EXPECT_EQ(args, expected);
}

// A spec that runs the fake server of the helper executable. Its -m value
// selects the behaviour and names a log that gets one line per launch.
LlamaServerSpec fake_spec(const std::string& mode, const TempDir& dir) {
  LlamaServerSpec spec;
  spec.binary_path = testing::test_helper_path();
  // Absolute, as the supervisor hands a server its paths.
  spec.model_path = "/" + mode + ":" + dir.file("launches");
  return spec;
}

TEST(LlamaSupervisor, StartsStopsAndReportsState) {
  TempDir dir;
  LlamaSupervisor supervisor;
  EXPECT_EQ(supervisor.endpoint().port, 0);
  EXPECT_FALSE(supervisor.endpoint().uses_socket());
  EXPECT_EQ(supervisor.last_exit_code.load(), -1);
  EXPECT_FALSE(supervisor.is_alive());

  LlamaServerSpec spec = fake_spec("healthy", dir);
  ::setenv(library_path_variable(), "/usr/lib/old", 1);
  spec.library_dir = "/opt/llama/lib";
  std::string error = "untouched";
  ASSERT_TRUE(supervisor.start(spec, &error, 30000));
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(supervisor.is_alive());
  const ServerEndpoint endpoint = supervisor.endpoint();
  EXPECT_TRUE(endpoint.uses_socket());
  EXPECT_EQ(http_get_loopback(endpoint, "/health", 2000).status, 200);
  EXPECT_EQ(testing::read_lines(dir.file("launches")), Args{"/opt/llama/lib:/usr/lib/old"});

  const pid_t server = supervisor.pid();
  supervisor.stop();
  EXPECT_FALSE(testing::process_exists(server));
  EXPECT_FALSE(supervisor.is_alive());
  EXPECT_EQ(supervisor.pid(), -1);
  EXPECT_EQ(supervisor.endpoint().socket_path, endpoint.socket_path);  // stop keeps the last endpoint
  EXPECT_EQ(supervisor.last_exit_code.load(), -1);                     // and does not record a status
  supervisor.stop();                                                   // repeatable
  ::unsetenv(library_path_variable());

  // Without a library dir the environment is left alone.
  spec.library_dir.clear();
  ASSERT_TRUE(supervisor.start(spec, &error, 30000));
  supervisor.stop();
  EXPECT_EQ(testing::read_lines(dir.file("launches")).back(), "(unset)");
  EXPECT_TRUE(testing::no_child_processes());
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

mode_t mode_of(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Each launch gets a folder of its own that only this user can enter, with
// the socket in it, and a fresh key that reaches the server through its
// environment; the folder goes when the server is stopped, and a launch
// removes the folders of engines that are gone. None of the engine's
// llama.cpp settings reaches the server.
TEST(LlamaSupervisor, ServerGetsAPrivateSocketFolderAFreshKeyAndNoLlamaSettings) {
  TempDir base;
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", base.path());
  ScopedEnv slots_debug("LLAMA_SERVER_SLOTS_DEBUG", "1");
  ScopedEnv metrics("LLAMA_ARG_ENDPOINT_METRICS", "1");
  ScopedEnv cloud("AIP_MODE", "PREDICTION");
  ScopedEnv backend("GGML_BACKEND_PATH", "/nonexistent/libggml-planted.so");
  ScopedEnv kept("SUPERVISOR_TEST_KEPT", "yes");
  // A folder left by an engine (this test's child, gone now) killed with its watchdog.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  testing::wait_child(gone, 30s);
  const std::string orphan = base.file(std::string(kServerDirPrefix) + "-" + std::to_string(gone) + "-Ab12Cd");
  std::filesystem::create_directory(orphan);

  LlamaSupervisor supervisor;
  std::string error;
  ASSERT_TRUE(supervisor.start(fake_spec("healthy", dir), &error, 30000)) << error;
  EXPECT_FALSE(std::filesystem::exists(orphan));
  const ServerEndpoint first = supervisor.endpoint();
  const std::filesystem::path socket(first.socket_path);
  EXPECT_EQ(socket.filename(), "llama-server.sock");
  EXPECT_EQ(socket.parent_path().parent_path(), base.path());
  EXPECT_EQ(mode_of(socket.parent_path()), 0700u);
  EXPECT_EQ(first.api_key.size(), 32u);

  const std::vector<std::string> environment = testing::environment_of(supervisor.pid());
  const auto has = [&](const std::string& entry) {
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
  };
  EXPECT_TRUE(has("LLAMA_API_KEY=" + first.api_key));
  EXPECT_TRUE(has("SUPERVISOR_TEST_KEPT=yes"));
  for (const std::string& entry : environment) {
    const bool llama_or_cloud =
        entry.rfind("LLAMA_", 0) == 0 || entry.rfind("AIP_", 0) == 0 || entry.rfind("GGML_", 0) == 0;
    EXPECT_TRUE(!llama_or_cloud || entry.rfind("LLAMA_API_KEY=", 0) == 0) << entry;
  }
  std::ifstream cmdline("/proc/" + std::to_string(supervisor.pid()) + "/cmdline");
  const std::string command_line((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  EXPECT_EQ(command_line.find(first.api_key), std::string::npos);
  EXPECT_NE(command_line.find(first.socket_path), std::string::npos);

  // A relaunch: another folder, another key; the first folder is gone.
  ASSERT_TRUE(supervisor.start(fake_spec("healthy", dir), &error, 30000)) << error;
  const ServerEndpoint second = supervisor.endpoint();
  EXPECT_NE(second.socket_path, first.socket_path);
  EXPECT_NE(second.api_key, first.api_key);
  EXPECT_FALSE(std::filesystem::exists(socket.parent_path()));

  supervisor.stop();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(second.socket_path).parent_path()));
  EXPECT_TRUE(std::filesystem::is_empty(base.path()));
  EXPECT_TRUE(testing::no_child_processes());
}

// Something of another process answering on the fixed port before the
// server listens there is not taken for the server: the start fails, and
// that listener never gets the key.
TEST(LlamaSupervisor, ForeignListenerOnTheFixedPortFailsTheStart) {
  TempDir dir;
  LlamaServerSpec spec = fake_spec("deaf", dir);
  spec.port = pick_free_loopback_port();
  spec.supervisor_path = testing::test_helper_path();
  LlamaSupervisor supervisor;
  std::string error;
  ASSERT_TRUE(supervisor.launch(spec, &error)) << error;
  testing::ScriptedPeer squatter(
      [](testing::PeerConnection& c) {
        c.read_request();
        c.send(testing::http_response(200, R"({"status":"ok"})"));
      },
      spec.port);
  ASSERT_GT(squatter.port(), 0);
  EXPECT_FALSE(supervisor.wait_ready(&error, 30000));
  EXPECT_EQ(error, "the listener on local port " + std::to_string(spec.port) + " is not the launched llama-server");
  EXPECT_FALSE(supervisor.is_alive());
  ASSERT_FALSE(squatter.requests().empty());
  for (const std::string& request : squatter.requests()) {
    EXPECT_EQ(request.rfind("GET /health HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
  }
  squatter.stop();

  // The launched server itself on that port (behind its watchdog) is healthy.
  spec.model_path = "healthy:" + dir.file("launches");
  ASSERT_TRUE(supervisor.start(spec, &error, 30000)) << error;
  const ServerEndpoint endpoint = supervisor.endpoint();
  EXPECT_FALSE(endpoint.uses_socket());
  EXPECT_EQ(endpoint.port, spec.port);
  EXPECT_EQ(endpoint.api_key.size(), 32u);
  EXPECT_EQ(http_get_loopback(endpoint, "/health", 2000).status, 200);

  // Once the server is gone, a listener that takes its port gets nothing:
  // not the key, not a body.
  supervisor.stop();
  testing::ScriptedPeer taker(
      [](testing::PeerConnection& c) {
        c.read_request();
        c.send(testing::http_response(200, "{}"));
      },
      spec.port);
  ASSERT_GT(taker.port(), 0);
  const HttpResponse answer = http_post_json_loopback(endpoint, "/v1/chat/completions", "{}", 2000);
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.error, "connect_failed");
  taker.stop();
  EXPECT_TRUE(taker.requests().empty());
  EXPECT_TRUE(testing::no_child_processes());
}

TEST(LlamaSupervisor, NoModelOrNoServerToFindFailsWithoutForking) {
  LlamaSupervisor supervisor;
  LlamaServerSpec spec;
  spec.binary_path = "/bin/true";
  std::string error;
  EXPECT_FALSE(supervisor.start(spec, &error, 1000));
  EXPECT_EQ(error, "llama-server binary or model path is empty");
  EXPECT_FALSE(supervisor.start(LlamaServerSpec{}, nullptr, 1000));  // a null error sink is fine

  // Without a binary named, none beside the test and none on PATH.
  TempDir empty;
  const testing::ScopedEnv path("PATH", empty.path());
  spec.binary_path = "";
  spec.model_path = "m.gguf";
  EXPECT_FALSE(supervisor.start(spec, &error, 1000));
  EXPECT_EQ(error.rfind("llama-server not found (looked for ", 0), 0u) << error;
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

TEST(LlamaSupervisor, ChildThatExitsEarlyIsRetriedOnSocketsOnly) {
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
    EXPECT_EQ(error, "llama-server exited before becoming healthy (exit=" + std::to_string(c.exit_code) + ")" +
                         kKeepOutputNote);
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
  EXPECT_EQ(error, "llama-server exited before becoming healthy (exit=127)" + kKeepOutputNote);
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
    EXPECT_EQ(error, "llama-server exited before becoming healthy (exit=5)" + kKeepOutputNote);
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
  EXPECT_EQ(error, "timed out waiting for llama-server /health" + kKeepOutputNote);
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
  ASSERT_TRUE(testing::wait_until("the killed server to be seen dead", [&] { return !supervisor.is_alive(); }, 30s));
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
    // Once the first server runs (it logs its launch) and the supervisor
    // holds it, stop it under start's feet.
    testing::wait_until("the first server to run", [&] {
      return !testing::read_lines(dir.file("launches")).empty() && supervisor.pid() > 0;
    }, 30s);
    supervisor.stop();
  });
  EXPECT_FALSE(supervisor.start(fake_spec("unhealthy", dir), &error, 60000));
  stopper.join();
  EXPECT_EQ(error, "llama-server exited before becoming healthy (exit=-1)" + kKeepOutputNote);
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
  ASSERT_TRUE(testing::wait_until("the watchdog to end with its server", [&] { return !supervisor.is_alive(); }, 30s));
  EXPECT_EQ(supervisor.last_exit_code.load(), 137);
  EXPECT_TRUE(testing::no_child_processes());
}

// An embedding program may name the watchdog (the engine's own file) and
// the server relative to its current folder; the server runs elsewhere.
TEST(LlamaSupervisor, RelativeWatchdogAndServerPathsAreResolvedBeforeTheServerMoves) {
  TempDir dir;
  const std::filesystem::path helper = testing::test_helper_path();
  const std::filesystem::path engine_folder = std::filesystem::current_path();
  std::filesystem::current_path(helper.parent_path());
  LlamaServerSpec spec = fake_spec("healthy", dir);
  spec.binary_path = "./" + helper.filename().string();
  spec.supervisor_path = spec.binary_path;
  LlamaSupervisor supervisor;
  std::string error;
  const bool started = supervisor.start(spec, &error, 30000);
  std::filesystem::current_path(engine_folder);
  ASSERT_TRUE(started) << error;
  EXPECT_EQ(testing::children_of(supervisor.pid()).size(), 1u) << "no watchdog between engine and server";
  supervisor.stop();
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
