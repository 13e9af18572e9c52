#include "servers/llama_server_keeper.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "servers/loopback_http.h"
#include "support/fd_census.h"
#include "support/fixtures.h"
#include "support/process_tools.h"
#include "support/temp_dir.h"
#include "support/wait.h"

// The keeper on the helper's fake llama-server: relaunching a dead server
// with backoff, counting an unresponsive one as down until it answers, and
// stopping promptly whatever it is doing.
namespace captions {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TempDir;
using testing::wait_until;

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
  ASSERT_TRUE(wait_until("a new server serving", [&] { return keeper_->serving() && supervisor_.pid() != first; }));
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
  ASSERT_TRUE(wait_until("the relaunch", [&] { return launches() == 2; }));
  for (int i = 0; i < 20; ++i) {
    const auto asked = Clock::now();
    EXPECT_FALSE(keeper_->serving());
    EXPECT_EQ(keeper_->state(), ServerState::starting);
    EXPECT_LT(Clock::now() - asked, 50ms);
    std::this_thread::sleep_for(10ms);  // asked again and again over 200 ms of the relaunch
  }
  const auto stopping = Clock::now();
  keeper_->stop();
  EXPECT_LT(Clock::now() - stopping, 5s);
  EXPECT_EQ(launches(), 2u) << "nothing launched after the stop";
}

TEST_F(LlamaServerKeeperTest, FailingRelaunchesBackOff) {
  start("healthy-then-exit-1");
  const auto killed = Clock::now();
  ::kill(supervisor_.pid(), SIGKILL);
  // Each attempt tries three picked ports, so attempt n (from 1) makes
  // launches 3n - 1 to 3n + 1. The first comes at once, the next 0.5, 1 and
  // 2 s apart; trying without pause would make all of them in moments.
  const Clock::duration earliest[] = {0ms, 500ms, 1500ms, 3500ms};
  std::vector<Clock::duration> seen;  // when each launch was first seen, from the kill
  ASSERT_TRUE(wait_until("four relaunch attempts", [&] {
    for (std::size_t n = launches(); seen.size() < n;) seen.push_back(Clock::now() - killed);
    return seen.size() >= 1 + 3 * 3 + 1;
  }, 30s));
  for (std::size_t attempt = 1; attempt < std::size(earliest); ++attempt) {
    EXPECT_GE(seen[3 * attempt + 1], earliest[attempt]) << "attempt " << attempt + 1 << " came too soon";
  }
  EXPECT_FALSE(keeper_->serving());
  // Between attempts it is down, during one starting.
  EXPECT_TRUE(wait_until("the keeper to be down between attempts",
                         [&] { return keeper_->state() == ServerState::down; }, 30s));
}

TEST_F(LlamaServerKeeperTest, UnresponsiveServerIsDownUntilItAnswersHealth) {
  start("healthy");
  // A server that answers its health probe is serving again at once (the
  // probe may already have answered before this thread looks, so "not
  // serving" is checked below, with the server stopped).
  keeper_->report_unresponsive();
  ASSERT_TRUE(wait_until("a server that answers to serve again", [&] { return keeper_->serving(); }));

  const pid_t server = supervisor_.pid();
  ::kill(server, SIGSTOP);
  ASSERT_TRUE(testing::wait_until_stopped(server, 5s));
  keeper_->report_unresponsive();
  // Several probes go unanswered meanwhile (one every 50 ms, given up after
  // 300 ms): the keeper must not take the server back at any time then.
  EXPECT_FALSE(testing::poll_until([&] { return keeper_->serving(); }, 1500ms)) << "a stopped server was taken back";
  EXPECT_EQ(keeper_->state(), ServerState::down);
  ::kill(server, SIGCONT);
  const auto resumed = Clock::now();
  ASSERT_TRUE(wait_until("the resumed server to serve", [&] { return keeper_->serving(); }));
  std::printf("serving again %lld ms after the server resumed\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - resumed).count()));
  EXPECT_EQ(supervisor_.pid(), server) << "a hung server is waited for, not replaced";
  EXPECT_EQ(launches(), 1u);
}

}  // namespace
}  // namespace captions
