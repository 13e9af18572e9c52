#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "pipeline/captions_pipeline.h"
#include "pipeline/support/pipeline_harness.h"

// The high tier: finished utterances are re-recognised by a speech server
// (the scripted stand-in for llama-server, launched by the real supervisor).
namespace captions {
namespace {

using namespace captions::testing;

const char* const kKnobs[] = {"SCRIPTED_LLM_EXIT_AFTER", "SCRIPTED_LLM_ASR_TEXT"};

class HighTier : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
    for (const char* knob : kKnobs) unsetenv(knob);
  }
  void TearDown() override {
    pipeline.stop(false);
    for (const char* knob : kKnobs) unsetenv(knob);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a server outlived the pipeline";
  }

  void run_two_sentences() {
    EngineConfig config = test_config(nullptr);
    config.tier = "high";
    config.llama_bin = std::string(TALLOWIN_SOURCE_DIR) + "/tools/testing/scripted_llama_server.py";
    ASSERT_TRUE(pipeline.start(config, recorder.sink()));
    std::vector<float> audio = load_speech("en_two_sentences.wav");
    const std::vector<float> tail = silence(1.5);
    audio.insert(audio.end(), tail.begin(), tail.end());
    push_in_blocks(pipeline, audio);
    pipeline.stop(true);
  }

  CaptionsPipeline pipeline;
  EventRecorder recorder;
};

TEST_F(HighTier, FinalsComeFromTheSpeechServer) {
  setenv("SCRIPTED_LLM_ASR_TEXT", "  served words  ", 1);
  run_two_sentences();
  const auto finals = recorder.of_type("final");
  ASSERT_EQ(finals.size(), 2u);
  for (const auto& f : finals) {
    EXPECT_EQ(f.source_text, "served words");
    EXPECT_TRUE(f.refined);
    EXPECT_EQ(f.source_lang, "en");
  }
  EXPECT_EQ(recorder.count("error"), 0u);
}

TEST_F(HighTier, DeadServerFallsBackToTheStreamingTextAndIsReportedOnce) {
  setenv("SCRIPTED_LLM_EXIT_AFTER", "1", 1);  // dies on the first request
  run_two_sentences();
  const auto finals = recorder.of_type("final");
  ASSERT_EQ(finals.size(), 2u);
  for (const auto& f : finals) {
    EXPECT_FALSE(f.refined);
    EXPECT_FALSE(f.source_text.empty());
  }
  std::size_t down = 0;
  for (const auto& e : recorder.of_type("error")) {
    if (e.code == "ASR_HIGH_SERVER_DOWN") {
      ++down;
      EXPECT_EQ(e.message, "local high-accuracy speech server exited unexpectedly");
    } else {
      EXPECT_EQ(e.code, "ASR_REFINE_FAILED");  // the request it died on
    }
  }
  EXPECT_EQ(down, 1u);
}

}  // namespace
}  // namespace captions
