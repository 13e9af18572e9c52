#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/engine_process.h"

namespace captions::testing {
namespace {

const char kUsage[] =
    "tallowin (Quorvex Captions native sidecar)\n"
    "Modes:\n"
    "  tallowin                        # stdio NDJSON mode\n"
    "  tallowin --wav <file.wav> \\\n"
    "                  --models-dir <dir> --llama-bin <bin> [--llama-lib-dir <dir>] \\\n"
    "                  [--tier standard|high] [--target-lang en|zh] [--threads 4] \\\n"
    "                  [--max-seconds <N>] [--hold-at-pause]\n"
    "                  [--commit-at-short-pause]\n";

void expect_exit_code(EngineProcess& engine, int code) {
  const auto status = engine.wait_exit();
  ASSERT_TRUE(status.has_value()) << "engine did not exit";
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(status->code, code);
}

TEST(Entry, HelpPrintsTheUsageAndExitsZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"--threads", "8", "--tier", "high", "-h"}, {"--threads", "oops", "--help"}}) {
    EngineProcess engine(args);
    ASSERT_TRUE(engine.started());
    expect_exit_code(engine, 0);
    EXPECT_EQ(engine.stderr_text(), kUsage) << ::testing::PrintToString(args);
    EXPECT_EQ(engine.pending_stdout(), "");
  }
}

TEST(Entry, UnusableNumberEndsWithOneLineOnStderr) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--threads", "abc"}, {"--max-seconds", "x"}, {"--gpu-layers"}, {"--mt-port", "\n"}}) {
    EngineProcess engine(args);
    const auto status = engine.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_NE(status->code, 0);
    const std::string& err = engine.stderr_text();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find(args[0]), std::string::npos) << err;
  }
}

TEST(Entry, ClosingStdinEndsTheStdioModeWithZero) {
  // Malformed, empty and CR LF lines do not end it; "--wav" as the last
  // argument means no WAV mode.
  EngineProcess engine({"--max-speakers", "-3", "--wav"});
  ASSERT_TRUE(engine.write_raw("\n\r\n   \nnot json\r\n{\"cmd\":\"nothing\"}"));
  engine.close_stdin();
  expect_exit_code(engine, 0);
  EXPECT_EQ(engine.stderr_text(), "");
}

TEST(Entry, StopSignalWhileWaitingOnStdinExitsZero) {
  for (const int sig : {SIGINT, SIGTERM}) {
    EngineProcess engine;
    ASSERT_TRUE(engine.wait_signal_handler(sig)) << "no handler for signal " << sig;
    ASSERT_TRUE(engine.write_line("{\"cmd\":\"set_max_speakers\",\"maxSpeakers\":2}"));
    ASSERT_TRUE(engine.send_signal(sig));
    expect_exit_code(engine, 0);
  }
}

TEST(Entry, ClosedStdoutDoesNotKillTheEngine) {
  // A malformed line is answered on stdout; with nobody reading, that write
  // fails instead of raising SIGPIPE.
  EngineProcess engine;
  ASSERT_TRUE(engine.wait_signal_handler(SIGTERM));
  engine.close_stdout();
  ASSERT_TRUE(engine.write_line("{bad json"));
  ASSERT_TRUE(engine.write_line("{\"cmd\":\"no_such_command\"}"));
  engine.close_stdin();
  expect_exit_code(engine, 0);
}

}  // namespace
}  // namespace captions::testing
