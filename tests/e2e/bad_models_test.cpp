// A models directory with a damaged file: the engine reports
// "ASR_INIT_FAILED" naming the file and exits with 1, in stdio and WAV mode,
// instead of vanishing, and leaves no model server running.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/bad_model_cases.h"
#include "support/engine_process.h"
#include "support/host_session.h"

namespace captions::testing {
namespace {

using testing::BadModelCase;
using testing::ModelsCopy;

const std::string kLlamaServer = TALLOWIN_DEPS_DIR "/bin/llama-server";

// The one event, then exit 1 without a signal or anything on stderr.
void expect_reported_failure(EngineProcess& engine, const BadModelCase& c,
                             const ModelsCopy& models) {
  const auto status = engine.wait_exit();
  ASSERT_TRUE(status.has_value()) << "engine did not exit";
  EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(engine.stderr_text(), "");
  EXPECT_EQ(engine.pending_stdout(), "");
  ASSERT_EQ(engine.events().size(), 1u);
  const JsonObject& event = engine.events()[0].as_object();
  EXPECT_EQ(event.at("type").as_string(), "error");
  EXPECT_EQ(event.at("code").as_string(), "ASR_INIT_FAILED");
  const std::string& message = event.at("message").as_string();
  EXPECT_EQ(message.rfind("invalid " + c.role + " model file " + models.path(c.file) + ": ", 0),
            0u)
      << message;
  EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  // A server launched for these models would have the copy's path in its
  // command line.
  EXPECT_TRUE(testing::processes_mentioning(models.dir()).empty());
}

class BadModels : public ::testing::TestWithParam<BadModelCase> {};

TEST_P(BadModels, StartReportsTheFileAndExitsOne) {
  const BadModelCase& c = GetParam();
  ModelsCopy models;
  c.damage(models.path(c.file));
  EngineProcess engine;
  ASSERT_TRUE(engine.started());
  JsonObject start{{"cmd", "start"}, {"modelsDir", models.dir()}, {"llamaBin", kLlamaServer},
                   {"threads", 2}};
  ASSERT_TRUE(engine.write_json(JsonValue(std::move(start))));
  // stdin stays open: the failed start alone ends the process.
  while (engine.read_event()) {
  }
  expect_reported_failure(engine, c, models);
}

TEST_P(BadModels, WavModeReportsTheFileAndExitsOne) {
  const BadModelCase& c = GetParam();
  ModelsCopy models;
  c.damage(models.path(c.file));
  EngineProcess engine({"--wav", testing::speech_path("en_two_sentences.wav"), "--models-dir",
                        models.dir(), "--llama-bin", kLlamaServer, "--threads", "2"});
  ASSERT_TRUE(engine.started());
  while (engine.read_event()) {
  }
  expect_reported_failure(engine, c, models);
}

INSTANTIATE_TEST_SUITE_P(DamagedModel, BadModels, ::testing::ValuesIn(testing::bad_model_cases()),
                         [](const auto& info) { return testing::bad_model_case_test_name(info.param); });

}  // namespace
}  // namespace captions::testing
