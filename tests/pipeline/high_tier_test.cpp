#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

#include "pipeline/captions_pipeline.h"
#include "support/pipeline_harness.h"
#include "support/request_log.h"

// The high tier: finished utterances are re-recognised by a speech server
// (the scripted stand-in for llama-server, launched by the real supervisor).
namespace captions {
namespace {

using namespace captions::testing;

class HighTier : public ServerPipelineTest {
 protected:
  void run_two_sentences(std::vector<std::string> hotwords = {}) {
    EngineConfig config = test_config(nullptr);
    config.hotwords = std::move(hotwords);
    config.tier = "high";
    config.llama_bin = scripted_server_path();
    ASSERT_TRUE(pipeline.start(config, recorder.sink()));
    std::vector<float> audio = load_speech("en_two_sentences.wav");
    const std::vector<float> tail = silence(1.5);
    audio.insert(audio.end(), tail.begin(), tail.end());
    push_until_finals(pipeline, recorder, audio, 4.5, 1);
    pipeline.stop(true);
  }
};

TEST_F(HighTier, FinalsComeFromTheSpeechServer) {
  const RequestLog log("high_tier_requests");
  knobs.set("SCRIPTED_LLM_LOG", log.path());
  knobs.set("SCRIPTED_LLM_ASR_TEXT", "  served words  ");
  run_two_sentences({"Tallowin", "captions"});
  const auto finals = recorder.of<FinalEvent>();
  ASSERT_EQ(finals.size(), 2u);
  for (const auto& f : finals) {
    EXPECT_EQ(f.source_text, "served words");
    EXPECT_TRUE(f.refined);
    EXPECT_EQ(f.source_lang, "en");
  }
  EXPECT_EQ(recorder.count("error"), 0u);

  // The request: hotwords as the system turn, the audio as a WAV part.
  const std::vector<std::string> lines = log.lines();
  ASSERT_FALSE(lines.empty());
  const std::optional<JsonValue> body = parse_json(lines.front());
  ASSERT_TRUE(body);
  const JsonObject& request = body->as_object();
  EXPECT_EQ(request.at("model").as_string(), "qwen3-asr");
  EXPECT_EQ(request.at("max_tokens"), JsonValue(256));
  const JsonArray& messages = request.at("messages").as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].as_object().at("role").as_string(), "system");
  EXPECT_NE(messages[0].as_object().at("content").as_string().find("Tallowin"), std::string::npos);
  const JsonObject& part = messages[1].as_object().at("content").as_array().at(0).as_object();
  EXPECT_EQ(part.at("type").as_string(), "input_audio");
  EXPECT_EQ(part.at("input_audio").as_object().at("format").as_string(), "wav");
  EXPECT_EQ(part.at("input_audio").as_object().at("data").as_string().rfind("UklGR", 0), 0u);
}

TEST_F(HighTier, DeadServerFallsBackToTheStreamingTextAndIsReportedOnce) {
  knobs.set("SCRIPTED_LLM_EXIT_AFTER", "1");  // dies on the first request
  // The server launched in its place answers its health 5 s after it
  // starts: too late for the second sentence, which meets the outage.
  knobs.set("SCRIPTED_LLM_HEALTH_DELAY_MS", "5000");
  run_two_sentences();
  const auto finals = recorder.of<FinalEvent>();
  ASSERT_EQ(finals.size(), 2u);
  for (const auto& f : finals) {
    EXPECT_FALSE(f.refined);
    EXPECT_FALSE(f.source_text.empty());
  }
  std::size_t down = 0;
  for (const auto& e : recorder.of<ErrorEvent>()) {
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
