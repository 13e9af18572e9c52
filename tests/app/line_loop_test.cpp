#include "app/line_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_pipe.h"
#include "support/wait.h"

namespace captions {
namespace {

using testing::TestPipe;
using namespace std::chrono_literals;

// Stands in for the host commands: records what it runs and what it answers
// at once. "start" and "flush" run until the test releases them or the host
// breaks them off (a broken-off start fails, as the engine's does);
// {"cmd":"start","modelsDir":"fail"} fails at once; "stop" stops.
class RecordingRunner : public CommandRunner {
 public:
  LineLoop* loop = nullptr;

  LineVerdict run(const HostCommand& command) override {
    const std::string cmd = cmd_of(command);
    std::unique_lock<std::mutex> lock(mutex_);
    ran_.push_back(cmd);
    changed_.notify_all();
    if (cmd == "stop") return LineVerdict::kStop;
    const auto* start = std::get_if<StartCommand>(&command.body);
    if (start != nullptr && start->config.models_dir == "fail") return LineVerdict::kStartFailed;
    if (cmd != "start" && cmd != "flush") return LineVerdict::kContinue;
    while (!released_ && !loop->breaking_off()) changed_.wait_for(lock, 5ms);
    return cmd == "start" && !released_ ? LineVerdict::kStartFailed : LineVerdict::kContinue;
  }

  void answer_at_once(const HostCommand& command) override {
    std::lock_guard<std::mutex> lock(mutex_);
    answered_.push_back(cmd_of(command));
    changed_.notify_all();
  }

  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  // Waits until `n` commands ran and `answers` were answered at once.
  bool wait_for(std::size_t n, std::size_t answers = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return ran_.size() >= n && answered_.size() >= answers; });
  }

  std::vector<std::string> ran() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ran_;
  }
  std::vector<std::string> answered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }

 private:
  static std::string cmd_of(const HostCommand& command) {
    if (std::holds_alternative<MalformedLine>(command.body)) return "(bad)";
    return std::string(command_name(command));
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> ran_;
  std::vector<std::string> answered_;
  bool released_ = false;
};

// The loop on its own thread over a pipe the test writes.
class LoopRun {
 public:
  explicit LoopRun(int stop_fd = -1) : loop_(input_.read_end.get(), stop_fd, runner) {
    runner.loop = &loop_;
    thread_ = std::thread([this] { code_ = loop_.run(); });
  }
  ~LoopRun() {
    input_.write_end.reset();
    runner.release();
    if (thread_.joinable()) thread_.join();
  }

  void write(const std::string& lines) { input_.write_all(lines); }
  void close_input() { input_.write_end.reset(); }
  int exit_code() {
    thread_.join();
    return code_;
  }
  bool broke_off() { return loop_.breaking_off(); }

  RecordingRunner runner;

 private:
  TestPipe input_;
  LineLoop loop_;
  std::thread thread_;
  int code_ = -1;
};

TEST(LineLoop, CommandsRunInOrderAndTheVerdictGivesTheExitCode) {
  struct Case {
    std::string input;
    int exit_code;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"{\"cmd\":\"a\"}\n[1]\n\n{\"cmd\":\"b\"}\n", 0, {"a", "(bad)", "b"}},
      {"{\"cmd\":\"a\"}\n{\"cmd\":\"stop\"}\n{\"cmd\":\"b\"}\n", 0, {"a", "stop"}},
      {"{\"cmd\":\"start\",\"modelsDir\":\"fail\"}\n{\"cmd\":\"b\"}\n", 1, {"start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    LoopRun run;
    run.write(c.input);
    run.close_input();
    EXPECT_EQ(run.exit_code(), c.exit_code);
    EXPECT_EQ(run.runner.ran(), c.ran);
    EXPECT_TRUE(run.runner.answered().empty());
  }
}

TEST(LineLoop, StatusIsAnsweredAndOtherCommandsWaitWhileALongCommandRuns) {
  LoopRun run;
  run.write("{\"cmd\":\"start\"}\n{\"cmd\":\"a\"}\n{\"cmd\":\"status\"}\n{\"cmd\":\"flush\"}\n{\"cmd\":\"b\"}\n");
  // Answered while the start has not ended.
  ASSERT_TRUE(run.runner.wait_for(1, 1));
  EXPECT_EQ(run.runner.answered(), (std::vector<std::string>{"status"}));
  EXPECT_EQ(run.runner.ran(), (std::vector<std::string>{"start"}));

  // Done with the start (and the flush it leads to), the queued ones run.
  run.runner.release();
  ASSERT_TRUE(run.runner.wait_for(4));
  run.close_input();
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(run.runner.ran(), (std::vector<std::string>{"start", "a", "flush", "b"}));
  EXPECT_FALSE(run.broke_off());
}

// A plain stop, the end of input or a stop signal while a start runs: the
// start is broken off (and its failure is a stop), the queue is dropped.
TEST(LineLoop, StopOrEndOfInputBreaksOffALongCommand) {
  enum class End { kStopCommand, kEndOfInput, kStopSignal };
  for (const End end : {End::kStopCommand, End::kEndOfInput, End::kStopSignal}) {
    SCOPED_TRACE(static_cast<int>(end));
    TestPipe stop;
    LoopRun run(stop.read_end.get());
    run.write("{\"cmd\":\"start\"}\n{\"cmd\":\"a\"}\n{\"cmd\":\"flush\"}\n");
    ASSERT_TRUE(run.runner.wait_for(1));
    switch (end) {
      case End::kStopCommand:
        run.write("{\"cmd\":\"stop\"}\n{\"cmd\":\"b\"}\n");
        break;
      case End::kEndOfInput:
        run.close_input();
        break;
      case End::kStopSignal:
        stop.write_all("!");
        break;
    }
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_TRUE(run.broke_off());
    EXPECT_EQ(run.runner.ran(), (std::vector<std::string>{"start"}));
  }
}

// "stop" with "flush" waits its turn; the end of input behind it does not
// cut anything short, a plain "stop" does.
TEST(LineLoop, StopWithFlushRunsLastUnlessAPlainStopFollows) {
  struct Case {
    std::string tail;
    bool broken_off;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"", false, {"start", "a", "stop"}},
      {"{\"cmd\":\"b\"}\n{\"cmd\":\"status\"}\n", false, {"start", "a", "stop"}},
      {"{\"cmd\":\"stop\"}\n", true, {"start"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    LoopRun run;
    run.write("{\"cmd\":\"start\"}\n{\"cmd\":\"a\"}\n{\"cmd\":\"stop\",\"flush\":true}\n" + c.tail);
    run.close_input();
    ASSERT_TRUE(run.runner.wait_for(1));
    if (!c.broken_off) {
      // Nothing shows when the reader has seen the end of input: a pause
      // long enough for it, all through which the start must keep running.
      EXPECT_FALSE(testing::poll_until([&] { return run.broke_off(); }, 50ms));
      run.runner.release();
    }
    EXPECT_EQ(run.exit_code(), 0);
    EXPECT_EQ(run.broke_off(), c.broken_off);
    EXPECT_EQ(run.runner.ran(), c.ran);
  }
}

}  // namespace
}  // namespace captions
