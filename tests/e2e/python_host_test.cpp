/*
 * Starts the example host script under Python with the engine, models and scripted server as
 * arguments, waits for it to end, then checks what it printed. Captions are expected on its
 * stdout, the version line and closing summary on its stderr.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/version.h"
#include "support/host_session.h"

// The example host in examples/python_host runs a whole session against the
// engine, as its README shows.
namespace captions::testing {
namespace {

constexpr char kPython[] = "/usr/bin/python3";

TEST(PythonHostExample, CaptionsASpeechFileFasterThanRealTimeAndEndsWithTheEngine) {
  if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "no " << kPython;
  // EngineProcess serves here to run the interpreter instead of the engine: the last argument
  // names the program, and the script leads its argument list.
  EngineProcess host({std::string(TALLOWIN_SOURCE_DIR) + "/examples/python_host/host.py", "--engine", TALLOWIN_EXE,
                      "--models-dir", models_dir(), "--threads", "1", "--llama-bin", scripted_server_path(),
                      "--target-lang", "fr", "--speed", "10", speech_path("en_two_sentences.wav")},
                     {}, kPython);
  host.close_stdin();
  const auto status = host.wait_exit(milliseconds(240000));
  ASSERT_TRUE(status.has_value()) << "the example did not end";
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0) << host.stderr_text();

  // Both sentences, each with its translation under it.
  const std::string& out = host.pending_stdout();
  const std::string caption = "] spk_1: hello world\n                    [French] hello world\n";
  const auto first = out.find(caption);
  ASSERT_NE(first, std::string::npos) << out;
  // Searching from one past the first match demands a second caption, since both sentences give
  // the same text.
  EXPECT_NE(out.find(caption, first + 1), std::string::npos) << out;
  const std::string& err = host.stderr_text();
  EXPECT_NE(err.find(std::string("engine ") + kEngineVersion + ", host protocol 1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("2 finals; the engine exited with 0\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace captions::testing
