/*
 * Starts the engine with different arguments and checks its exit code and what it writes to stdout
 * and stderr; none of the tests sends a "start", so no models are needed. Usage and complaints
 * about arguments belong on stderr, the version and the answers to commands on stdout. A test
 * launches a process, may send it lines, then ends it by closing its input or by a signal unless
 * it ends by itself. Captured text is compared after the exit, when it is complete.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/version.h"
#include "support/engine_process.h"
#include "support/fixtures.h"

namespace captions::testing {
namespace {

// Compared with the engine's text character by character, so a change to the usage has to be made
// here as well. Each doubled backslash is a single one in the output.
const char kUsage[] =
    "tallowin (Quorvex Captions native sidecar)\n"
    "Modes:\n"
    "  tallowin                        # stdio NDJSON mode\n"
    "  tallowin --wav <file.wav> \\\n"
    "                  --models-dir <dir> --llama-bin <bin> [--llama-lib-dir <dir>] \\\n"
    "                  [--tier standard|high] [--target-lang en|zh] [--threads 4] \\\n"
    "                  [--max-seconds <N>] [--hold-at-pause]\n"
    "                  [--commit-at-short-pause]\n";

// A line feed at the end adds no empty line: "a\nb\n" and "a\nb" both give two lines. Empty lines
// in between are kept, so a stray one changes the count.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t lf; (lf = text.find('\n', from)) != std::string::npos; from = lf + 1) {
    lines.push_back(text.substr(from, lf - from));
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// A process ended by a signal has no exit code of its own, so that case is checked apart from the
// code.
void expect_exit_code(EngineProcess& engine, int code) {
  const auto status = engine.wait_exit();
  ASSERT_TRUE(status.has_value()) << "engine did not exit";
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(status->code, code);
}

TEST(Entry, HelpPrintsTheUsageAndExitsZero) {
  // In the last case a bad number stands before "--help": the number must not end the run before
  // the help is seen.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"--threads", "8", "--tier", "high", "-h"}, {"--threads", "oops", "--help"}}) {
    EngineProcess engine(args);
    ASSERT_TRUE(engine.started());
    expect_exit_code(engine, 0);
    EXPECT_EQ(engine.stderr_text(), kUsage) << ::testing::PrintToString(args);
    EXPECT_EQ(engine.pending_stdout(), "");
  }
}

TEST(Entry, VersionNamesTheEngineAndWhatItWasBuiltWith) {
  // Like "--help", "--version" wins over a bad number before it.
  EngineProcess engine({"--threads", "bad", "--version"});
  expect_exit_code(engine, 0);
  EXPECT_EQ(engine.stderr_text(), "");
  const auto lines = lines_of(engine.pending_stdout());
  ASSERT_EQ(lines.size(), 4u) << engine.pending_stdout();
  EXPECT_EQ(lines[0], std::string("tallowin ") + kEngineVersion);
  EXPECT_EQ(lines[1], "host protocol 1");
  // The library loaded at run time is the one built with: no remark.
  EXPECT_EQ(lines[2], std::string("sherpa-onnx ") + kSherpaOnnxBuildVersion);
  // If the build had not learned the version, both sides of the comparison above could read
  // "unknown" and agree.
  EXPECT_NE(std::string(kSherpaOnnxBuildVersion), "unknown");

  // The llama.cpp commit is the one the bundled llama-server was built from.
  ASSERT_EQ(lines[3].rfind("llama.cpp ", 0), 0u) << lines[3];
  // Only the comparison with the server is skipped; the checks above have run by now.
  if (!std::filesystem::exists(real_llama_server_path())) GTEST_SKIP() << "no llama-server built";
  EngineProcess server({"--version"}, {}, real_llama_server_path());
  expect_exit_code(server, 0);
  // The two streams are joined so that it does not matter which of them the server prints its
  // version to.
  const std::string said = server.pending_stdout() + server.stderr_text();
  const auto commit_at = said.find("commit ");
  ASSERT_NE(commit_at, std::string::npos) << said;
  // Cuts from "commit " up to the closing bracket or line end: "(commit abc123)" gives "commit
  // abc123". If neither follows, the length is too large and substr stops at the end of the text.
  const std::string commit = said.substr(commit_at, said.find_first_of(")\n", commit_at) - commit_at);
  EXPECT_NE(lines[3].find("(" + commit + ")"), std::string::npos) << lines[3] << " / " << said;
}

TEST(Entry, AtATerminalTheStdioModeSaysWhatItWaitsForAndWhatItIgnored) {
  // Both stderr lines depend on standard input being a terminal; with a pipe the engine keeps
  // quiet about an unknown argument, as ClosingStdinEndsTheStdioModeWithZero checks.
  ChildSetup person;
  person.terminal_stdin = true;
  EngineProcess engine({"--wavv", "x.wav"}, {}, TALLOWIN_EXE, person);
  ASSERT_TRUE(engine.write_line(R"({"cmd":"status"})"));
  // The answer shows that the mistyped option did not keep the engine from serving commands.
  ASSERT_TRUE(engine.wait_for_event("status").has_value());
  engine.close_stdin();
  expect_exit_code(engine, 0);
  const auto lines = lines_of(engine.stderr_text());
  ASSERT_EQ(lines.size(), 2u) << engine.stderr_text();
  EXPECT_EQ(lines[0], R"(tallowin: ignoring unknown arguments: "--wavv" "x.wav")");
  for (const char* words : {"NDJSON host commands", "--help", "README"}) {
    EXPECT_NE(lines[1].find(words), std::string::npos) << lines[1];
  }
}

TEST(Entry, UnusableNumberEndsWithOneLineOnStderr) {
  // A missing value and a lone line feed are as unusable as letters.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--threads", "abc"}, {"--max-seconds", "x"}, {"--gpu-layers"}, {"--mt-port", "\n"}}) {
    EngineProcess engine(args);
    const auto status = engine.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_NE(status->code, 0);
    const std::string& err = engine.stderr_text();
    ASSERT_FALSE(err.empty());
    // The first line feed must be the last character, so there is exactly one line. This also
    // fails if the "\n" passed as a value is echoed unescaped.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find(args[0]), std::string::npos) << err;
  }
}

TEST(Entry, ClosingStdinEndsTheStdioModeWithZero) {
  // Malformed, empty and CR LF lines do not end it; "--wav" as the last
  // argument means no WAV mode. A host (standard input a pipe) hears
  // nothing about an argument it passed that the engine does not know.
  EngineProcess engine({"--max-speakers", "-3", "--newer-host-option", "--wav"});
  // The last command has no line feed after it; the end of input follows directly.
  ASSERT_TRUE(engine.write_raw("\n\r\n   \nnot json\r\n{\"cmd\":\"nothing\"}"));
  engine.close_stdin();
  expect_exit_code(engine, 0);
  EXPECT_EQ(engine.stderr_text(), "");
}

TEST(Entry, StopSignalWhileWaitingOnStdinExitsZero) {
  for (const int sig : {SIGINT, SIGTERM}) {
    EngineProcess engine;
    // Until the handler is in place, the signal's default action would kill the process, and the
    // exit code could not be 0.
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
  // Waiting for the handler makes sure that start-up has got as far as setting up signals before
  // the pipe is closed.
  ASSERT_TRUE(engine.wait_signal_handler(SIGTERM));
  engine.close_stdout();
  ASSERT_TRUE(engine.write_line("{bad json"));
  // An unknown command is answered too, so the engine has to survive a second failed write, not
  // just the first.
  ASSERT_TRUE(engine.write_line("{\"cmd\":\"no_such_command\"}"));
  engine.close_stdin();
  expect_exit_code(engine, 0);
}

}  // namespace
}  // namespace captions::testing
