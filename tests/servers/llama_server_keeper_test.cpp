#include "servers/llama_server_keeper.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "servers/loopback_http.h"
#include "support/fd_census.h"
#include "support/fixtures.h"
#include "support/process_tools.h"

// The keeper on the helper's fake llama-server: relaunching a dead server
// with backoff, counting an unresponsive one as down until it answers, and
// stopping promptly whatever it is doing.
namespace captions {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

LlamaServerKeeper::Timing fast_timing() {
  LlamaServerKeeper::Timing timing;
  timing.check_every = 50ms;
  timing.probe_timeout = 300ms;
  timing.first_backoff = 500ms;
  timing.max_backoff = 2000ms;
  timing.ready_timeout_ms = 60000;
  return timing;
}

// The fake server in `mode` (see the helper), logging each launch.
LlamaServerSpec fake_spec(const std::string& mode, const TempDir& dir) {
  LlamaServerSpec spec;
  spec.binary_path = testing::test_helper_path();
  // Absolute, as the supervisor hands a server its paths.
  spec.model_path = "/" + mode + ":" + dir.file("launches");
  return spec;
}

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = Clock::now() + timeout;
  while (!holds()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class LlamaServerKeeperTest : public ::testing::Test {
 protected:
  void start(const std::string& mode) {
    spec_ = fake_spec(mode, dir_);
    std::string error;
    ASSERT_TRUE(supervisor_.start(spec_, &error, 30000)) << error;
    keeper_ = std::make_unique<LlamaServerKeeper>(supervisor_, spec_, fast_timing());
  }
  size_t launches() const { return testing::read_lines(dir_.file("launches")).size(); }

  void TearDown() override {
    if (keeper_) keeper_->stop();
    EXPECT_TRUE(testing::no_child_processes()) << "a server outlived the keeper";
  }

  TempDir dir_;
  LlamaServerSpec spec_;
  LlamaSupervisor supervisor_;
  std::unique_ptr<LlamaServerKeeper> keeper_;
};

TEST_F(LlamaServerKeeperTest, DeadServerIsLaunchedAgain) {
  start("healthy");
  ASSERT_TRUE(keeper_->serving());
  EXPECT_EQ(keeper_->state(), ServerState::up);
  const pid_t first = supervisor_.pid();
  ::kill(first, SIGKILL);
  ASSERT_TRUE(eventually([&] { return keeper_->serving() && supervisor_.pid() != first; }));
  EXPECT_EQ(launches(), 2u);
  EXPECT_EQ(http_get_loopback(supervisor_.endpoint(), "/health", 2000).status, 200);

  keeper_->stop();
  EXPECT_FALSE(keeper_->serving());
  EXPECT_EQ(keeper_->state(), ServerState::off);
  EXPECT_EQ(supervisor_.pid(), -1);
  keeper_->stop();  // repeatable
}

// While the relaunched server loads, asking costs nothing; stopping breaks
// the relaunch off at once and leaves no process behind.
TEST_F(LlamaServerKeeperTest, StopBreaksOffARelaunchInProgress) {
  start("healthy-then-unhealthy");
  ::kill(supervisor_.pid(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return launches() == 2; }));
  for (int i = 0; i < 20; ++i) {
    const auto asked = Clock::now();
    EXPECT_FALSE(keeper_->serving());
    EXPECT_EQ(keeper_->state(), ServerState::starting);
    EXPECT_LT(Clock::now() - asked, 50ms);
    std::this_thread::sleep_for(10ms);
  }
  const auto stopping = Clock::now();
  keeper_->stop();
  EXPECT_LT(Clock::now() - stopping, 5s);
  EXPECT_EQ(launches(), 2u) << "nothing launched after the stop";
}

TEST_F(LlamaServerKeeperTest, FailingRelaunchesBackOff) {
  start("healthy-then-exit-1");
  ::kill(supervisor_.pid(), SIGKILL);
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(keeper_->serving());
  // Between attempts it is down, during one starting.
  EXPECT_TRUE(eventually([&] { return keeper_->state() == ServerState::down; }));
  // Each attempt tries three picked ports. At once, then 0.5, 1 and 2 s
  // apart: at most four attempts in 4 s, where trying without pause would
  // make about eight.
  EXPECT_GE(launches(), 1u + 3 * 2);
  EXPECT_LE(launches(), 1u + 3 * 4);
}

TEST_F(LlamaServerKeeperTest, UnresponsiveServerIsDownUntilItAnswersHealth) {
  start("healthy");
  // A server that answers its health probe is serving again at once (the
  // probe may already have answered before this thread looks, so "not
  // serving" is checked below, with the server stopped).
  keeper_->report_unresponsive();
  ASSERT_TRUE(eventually([&] { return keeper_->serving(); })) << "it answers: serving again";

  const pid_t server = supervisor_.pid();
  ::kill(server, SIGSTOP);
  ASSERT_TRUE(testing::wait_until_stopped(server, 5s));
  keeper_->report_unresponsive();
  std::this_thread::sleep_for(1500ms);  // several probes go unanswered
  EXPECT_FALSE(keeper_->serving());
  EXPECT_EQ(keeper_->state(), ServerState::down);
  ::kill(server, SIGCONT);
  const auto resumed = Clock::now();
  ASSERT_TRUE(eventually([&] { return keeper_->serving(); }));
  std::printf("serving again %lld ms after the server resumed\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - resumed).count()));
  EXPECT_EQ(supervisor_.pid(), server) << "a hung server is waited for, not replaced";
  EXPECT_EQ(launches(), 1u);
}

}  // namespace
}  // namespace captions
