#include <gtest/gtest.h>

#include "pipeline/captions_pipeline.h"
#include "support/pipeline_harness.h"

// Re-recognition off: the streaming recogniser's text is final, and
// utterances are cut by the text rules (endpoints, forced commits, held
// drafts) instead of the voice-activity detector.
namespace captions {
namespace {

using namespace captions::testing;

class TextCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  void start() {
    EngineConfig config = test_config(nullptr);
    config.enable_refinement = false;
    ASSERT_TRUE(pipeline.start(config, recorder.sink()));
  }

  static void append(std::vector<float>& to, const std::vector<float>& more) {
    to.insert(to.end(), more.begin(), more.end());
  }

  EventRecorder recorder;
  CaptionsPipeline pipeline;
};

TEST_F(TextCommit, EndpointsCommitTheStreamingText) {
  start();
  std::vector<float> audio = load_speech("en_two_sentences.wav");
  append(audio, silence(2.0));
  push_in_blocks(pipeline, audio);
  pipeline.stop(true);

  const auto finals = recorder.of<FinalEvent>();
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].source_text, "alpha bravo charlie delta echo");
  EXPECT_EQ(finals[1].source_text, "foxtrot golf hotel india juliett");
  for (std::size_t i = 0; i < finals.size(); ++i) {
    EXPECT_EQ(finals[i].utterance_id, i + 1);
    EXPECT_FALSE(finals[i].refined);
  }
  for (const auto& d : recorder.of<DraftEvent>()) {
    const std::uint64_t expected = d.source_text.rfind("alpha", 0) == 0 ? 1u : 2u;
    EXPECT_EQ(d.utterance_id, expected) << d.source_text;
  }
}

TEST_F(TextCommit, HeldDraftJoinsTheNextWordsAndCommitsAfterThreeQuietSeconds) {
  pipeline.set_hold_unfinished_at_pause(true);
  start();
  std::vector<float> audio = load_speech("en_two_sentences.wav");
  append(audio, silence(5.0));
  push_in_blocks(pipeline, audio);
  ASSERT_TRUE(recorder.wait_for_count("final", 1));
  pipeline.stop(true);

  const auto finals = recorder.of<FinalEvent>();
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].source_text,
            "alpha bravo charlie delta echo foxtrot golf hotel india juliett");
  // It ends where it was held: at the second endpoint, after the speech.
  EXPECT_GT(finals[0].end_ms, 7760);
  EXPECT_LT(finals[0].end_ms, 8760 + 2000);
  EXPECT_LT(finals[0].start_ms, 3000);
}

TEST_F(TextCommit, LongDraftWithoutPauseIsForcedIntoAnUtterance) {
  start();
  // One voice talking for about 28 s with pauses of 0.5 s: no endpoint.
  const std::vector<float> sentence = load_speech("m3_other_sentence.wav");
  const std::vector<float> voiced(sentence.begin() + 16000 * 3 / 10, sentence.begin() + 16000 * 6);
  std::vector<float> audio;
  for (int i = 0; i < 5; ++i) append(audio, voiced);
  const std::int64_t speech_ms = static_cast<std::int64_t>(audio.size()) / 16;
  push_in_blocks(pipeline, audio);
  ASSERT_TRUE(recorder.wait_for_count("final", 1));

  const auto first = recorder.of<FinalEvent>()[0];
  EXPECT_LT(first.end_ms, speech_ms) << "committed while the speaker went on";
  EXPECT_GE(first.end_ms - first.start_ms, 19000);
  // The words after the cut stay a draft of the next utterance, which the
  // flushing stop commits.
  pipeline.stop(true);
  const auto finals = recorder.of<FinalEvent>();
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[1].utterance_id, 2u);
  EXPECT_FALSE(finals[1].source_text.empty());
  EXPECT_GE(finals[1].start_ms, first.end_ms);
}

}  // namespace
}  // namespace captions
