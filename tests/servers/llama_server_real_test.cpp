// Against the real llama-server with the tiny generated chat model.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "servers/llama_supervisor.h"
#include "servers/loopback_http.h"
#include "support/fd_census.h"
#include "support/fixtures.h"
#include "support/process_tools.h"
#include "support/scripted_peer.h"

namespace captions {
namespace {

using namespace std::chrono_literals;

const std::string kServer = TALLOWIN_DEPS_DIR "/bin/llama-server";
const std::string kModel = TALLOWIN_FIXTURES_DIR "/llm/tiny-chat.gguf";

class RealLlamaServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kServer))
      GTEST_SKIP() << "no llama-server at " << kServer << " (run scripts/setup.sh)";
    if (!std::filesystem::exists(kModel)) GTEST_SKIP() << "no " << kModel << " (run the fixtures target)";
  }

  static LlamaServerSpec spec() {
    LlamaServerSpec s;
    s.binary_path = kServer;
    s.model_path = kModel;
    s.threads = 2;
    s.ctx_size = 512;
    return s;
  }
};

TEST_F(RealLlamaServer, StartsStreamsAChatCompletionAndStops) {
  const int fds_before = testing::open_fd_count();
  LlamaSupervisor supervisor;
  std::string error = "untouched";
  ASSERT_TRUE(supervisor.start(spec(), &error, 60000)) << error;
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(supervisor.is_alive());
  const int port = supervisor.port.load();

  const HttpResponse health = http_get_loopback(port, "/health", 2000);
  EXPECT_EQ(health.status, 200);
  EXPECT_NE(health.body.find("\"ok\""), std::string::npos) << health.body;

  const std::string body =
      R"({"cache_prompt":true,"max_tokens":24,"messages":[{"content":"Translate: good morning","role":"user"}],)"
      R"("model":"hy-mt2","stream":true,"temperature":0.0})";
  std::vector<std::string> payloads;
  std::string transport;
  const int code = http_post_sse_loopback(
      port, "/v1/chat/completions", body, [&](const std::string& p) { payloads.push_back(p); }, &transport,
      60000, [] { return false; });
  EXPECT_EQ(code, 200) << transport;
  // Role first, then content deltas, then the finish reason; "[DONE]" dropped.
  ASSERT_GE(payloads.size(), 3u);
  EXPECT_NE(payloads.front().find("\"role\":\"assistant\""), std::string::npos) << payloads.front();
  EXPECT_NE(payloads.back().find("\"finish_reason\":\"length\""), std::string::npos) << payloads.back();
  int content_deltas = 0;
  for (const std::string& p : payloads) {
    EXPECT_EQ(p.front(), '{');
    EXPECT_EQ(p.back(), '}');
    content_deltas += p.find("\"content\":\"") != std::string::npos;
  }
  EXPECT_EQ(content_deltas, 24);

  // The same request, whole: the server answers with Content-Length.
  const HttpResponse whole = http_post_json_loopback(
      port, "/v1/chat/completions",
      R"({"max_tokens":4,"messages":[{"content":"hi","role":"user"}],"temperature":0.0})", 60000);
  EXPECT_EQ(whole.status, 200);
  EXPECT_NE(whole.body.find("\"message\""), std::string::npos);

  // Cancelling mid-stream stops delivery at once.
  int delivered = 0;
  const int cancelled = http_post_sse_loopback(
      port, "/v1/chat/completions", body, [&](const std::string&) { ++delivered; }, nullptr, 60000,
      [&] { return delivered >= 2; });
  EXPECT_EQ(cancelled, -100);
  EXPECT_EQ(delivered, 2);

  const pid_t server = supervisor.pid();
  supervisor.stop();
  EXPECT_FALSE(testing::process_exists(server));
  EXPECT_FALSE(is_loopback_port_open(port, 500));
  EXPECT_EQ(supervisor.last_exit_code.load(), -1);
  EXPECT_EQ(testing::open_fd_count(), fds_before);
  EXPECT_TRUE(testing::no_child_processes());
}

TEST_F(RealLlamaServer, BusyFixedPortStartsNothing) {
  testing::ScriptedPeer squatter([](testing::PeerConnection&) {});
  LlamaServerSpec s = spec();
  s.port = squatter.port();
  LlamaSupervisor supervisor;
  std::string error;
  EXPECT_FALSE(supervisor.start(s, &error, 60000));
  EXPECT_EQ(error, "local port " + std::to_string(squatter.port()) + " is already in use");
  EXPECT_TRUE(testing::no_child_processes());
}

TEST_F(RealLlamaServer, MissingModelFileIsReportedAsAnEarlyExit) {
  LlamaServerSpec s = spec();
  s.model_path = "/nonexistent/model.gguf";
  LlamaSupervisor supervisor;
  std::string error;
  EXPECT_FALSE(supervisor.start(s, &error, 60000));
  EXPECT_EQ(error, "llama-server exited before becoming healthy (exit=1)");
  EXPECT_TRUE(testing::no_child_processes());
}

TEST_F(RealLlamaServer, KillingTheEngineTakesTheServerDownThroughTheWatchdog) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // orphans come to us, so we can reap them
  testing::TempDir dir;
  SpawnRequest engine_request;
  engine_request.argv = {testing::test_helper_path(), "--engine", dir.file("ready"), kServer, kModel};
  const pid_t engine = spawn_process(engine_request);
  ASSERT_GT(engine, 0);
  const std::string ready = testing::wait_for_file(dir.file("ready"), 90s);
  ASSERT_EQ(ready.rfind("ok ", 0), 0u) << ready;
  const int port = std::stoi(ready.substr(3));
  const pid_t watchdog = static_cast<pid_t>(std::stol(ready.substr(ready.find(' ', 3) + 1)));
  const std::vector<pid_t> servers = testing::children_of(watchdog);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(http_get_loopback(port, "/health", 2000).status, 200);

  ::kill(engine, SIGKILL);
  EXPECT_EQ(testing::wait_child(engine, 30s), 137);
  const auto killed_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::wait_until_gone(servers[0], 30s));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);
  std::printf("llama-server gone %lld ms after the engine was killed\n",
              static_cast<long long>(took.count()));
  EXPECT_EQ(testing::wait_child(watchdog, 30s), 0);
  EXPECT_FALSE(is_loopback_port_open(port, 500));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(testing::no_child_processes());
}

// The watchdog itself killed: llama-server goes with it.
TEST_F(RealLlamaServer, KillingTheWatchdogTakesTheServerDown) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // an orphaned server would come to us
  LlamaServerSpec s = spec();
  s.supervisor_path = testing::test_helper_path();
  LlamaSupervisor supervisor;
  std::string error;
  ASSERT_TRUE(supervisor.start(s, &error, 60000)) << error;
  const pid_t watchdog = supervisor.pid();
  const std::vector<pid_t> servers = testing::children_of(watchdog);
  ASSERT_EQ(servers.size(), 1u);
  const int port = supervisor.port.load();

  ::kill(watchdog, SIGKILL);
  const auto killed_at = std::chrono::steady_clock::now();
  while (supervisor.is_alive() && std::chrono::steady_clock::now() - killed_at < 30s) {
    std::this_thread::sleep_for(10ms);  // until the watchdog is reaped
  }
  EXPECT_EQ(testing::wait_child(servers[0], 10s), 128 + SIGKILL) << "llama-server outlived its watchdog";
  std::printf("llama-server gone %lld ms after its watchdog was killed\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - killed_at)
                                         .count()));
  EXPECT_FALSE(is_loopback_port_open(port, 500));
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(testing::no_child_processes());
}

}  // namespace
}  // namespace captions
