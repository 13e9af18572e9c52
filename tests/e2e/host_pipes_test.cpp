#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/host_session.h"

// Hosts whose pipes are in non-blocking mode (the engine shares the open pipe
// with them): a full stdout or an empty stdin is a reason to wait, never to
// drop events or to take it for the end of input.
namespace captions::testing {
namespace {

TEST(HostPipes, NonBlockingStdoutLosesNoEventWhenTheHostReadsLate) {
  ChildSetup setup;
  setup.nonblocking_stdout = true;
  EngineProcess engine({}, {}, TALLOWIN_EXE, setup);
  // 3000 answers of about 70 bytes: several times what the pipe holds while
  // the host does not read.
  constexpr int kLines = 3000;
  std::string flood;
  for (int i = 0; i < kLines; ++i) flood += "x\n";
  ASSERT_TRUE(engine.write_raw(flood));
  wait_until("the engine to fill its stdout", [&] { return engine.stdout_full(); });
  engine.close_stdin();

  int answers = 0;
  while (const auto event = engine.read_event()) {
    EXPECT_EQ(event->as_object().at("code").as_string(), "BAD_JSON");
    ++answers;
  }
  EXPECT_EQ(answers, kLines);
  const auto status = engine.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

TEST(HostPipes, NonBlockingStdinWithNothingYetIsNotTheEndOfInput) {
  ChildSetup setup;
  setup.nonblocking_stdin = true;
  EngineProcess engine({}, {}, TALLOWIN_EXE, setup);
  // The engine finds its input empty long before the first line: nothing
  // shows it, so the time must pass, with the engine there all along.
  ASSERT_FALSE(engine.wait_exit(milliseconds(500)).has_value()) << "the engine took an empty pipe for the end";
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(engine.write_line(R"({"cmd":"ping"})"));
    const auto event = engine.read_event(milliseconds(10000));
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->as_object().at("code").as_string(), "UNKNOWN_CMD");
    // Empty again for a while.
    ASSERT_FALSE(engine.wait_exit(milliseconds(300)).has_value()) << "the engine took an empty pipe for the end";
  }
  engine.close_stdin();
  const auto status = engine.wait_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
}  // namespace captions::testing
