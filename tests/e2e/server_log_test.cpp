// A translation model that llama-server cannot load: the engine, finding
// the build's own server without being told where it is, reports the failed
// start, and with a log folder asked for (--server-log, "serverLogDir") the
// server's own account of it is kept there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_process.h"
#include "support/fixtures.h"
#include "support/host_session.h"
#include "support/process_tools.h"
#include "support/temp_dir.h"

namespace captions::testing {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string rather than an error, so a log that was
// never written shows up as failed searches in the test below.
std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServerLog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }
};

TEST_F(ServerLog, AModelTheServerCannotLoadIsExplainedInTheLogInEitherMode) {
  for (const bool wav_mode : {true, false}) {
    SCOPED_TRACE(wav_mode ? "WAV mode" : "stdio mode");
    // Declared inside the loop, so the model overwritten below and the log folder are set up anew
    // for each mode, and the second pass cannot pass on the first one's log.
    ModelsCopy models;
    // The right magic, so only the server itself can tell what is wrong.
    std::ofstream(models.path("Hy-MT2-1.8B-Q4_K_M.gguf"), std::ios::trunc) << "GGUF" << std::string(64, '\x7f');
    TempDir logs;
    // Only the path is formed here; the test never creates this folder itself.
    const std::string dir = logs.file("server-logs");
    const std::string log = dir + "/llama-server-translate.log";

    std::unique_ptr<EngineProcess> engine;
    if (wav_mode) {
      engine = std::make_unique<EngineProcess>(std::vector<std::string>{
          "--wav", speech_path("en_two_sentences.wav"), "--models-dir", models.dir(), "--server-log", dir,
          "--target-lang", "fr", "--threads", "1"});
    } else {
      // No arguments here: the settings that WAV mode takes as flags go in the start command
      // instead.
      engine = std::make_unique<EngineProcess>();
      ASSERT_TRUE(engine->write_json(JsonValue(JsonObject{{"cmd", "start"},
                                                          {"modelsDir", models.dir()},
                                                          {"serverLogDir", dir},
                                                          {"targetLang", "fr"},
                                                          {"threads", 1}})));
    }
    // Reads until no event is left, so the count below covers the whole run.
    while (engine->read_event()) {
    }
    const auto status = engine->wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 1);
    // The error must be the only event, with nothing reported before it. This has to be an ASSERT,
    // because the next line indexes the first element.
    ASSERT_EQ(engine->events().size(), 1u) << engine->pending_stdout();
    const JsonObject& error = engine->events()[0].as_object();
    EXPECT_EQ(error.at("code").as_string(), "MT_SERVER_FAILED");
    const std::string& message = error.at("message").as_string();
    // rfind from position 0 matches only at the start; the text stops at "exit=" to leave the
    // status open.
    EXPECT_EQ(message.rfind("llama-server exited before becoming healthy (exit=", 0), 0u) << message;
    EXPECT_TRUE(message.ends_with("; its output is in " + log)) << message;

    const std::string kept = contents(log);
    EXPECT_NE(kept.find("==== llama-server launched "), std::string::npos) << kept;
    EXPECT_NE(kept.find(models.path("Hy-MT2-1.8B-Q4_K_M.gguf")), std::string::npos) << kept;
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    // The mask keeps the setuid, setgid and sticky bits too, so 0644 and 01600 both fail.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Checked after wait_exit, since in WAV mode the engine's own arguments also name this folder.
    EXPECT_TRUE(testing::processes_mentioning(models.dir()).empty());
  }
}

}  // namespace
}  // namespace captions::testing
