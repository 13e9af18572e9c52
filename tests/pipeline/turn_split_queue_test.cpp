#include <gtest/gtest.h>

#include "pipeline/captions_pipeline.h"
#include "support/pipeline_harness.h"

// A split utterance's pieces take the ids after it, so everything queued
// behind it, and everything committed later, moves up.
namespace captions {
namespace {

using namespace captions::testing;

TEST(TurnSplitQueue, UtterancesQueuedBehindASplitAreRenumbered) {
  if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  auto backend = std::make_shared<ScriptedBackend>();
  EventRecorder recorder;
  CaptionsPipeline pipeline;
  pipeline.set_draft_translation_enabled(false);
  ASSERT_TRUE(pipeline.start(test_config(backend), recorder.sink()));

  // A slow translation of utterance 1 keeps the worker busy while the two
  // voices (utterance 2) and a later transcript (utterance 3) queue up.
  backend->piece_delay_ms = 400;
  pipeline.push_external_final("good morning everyone here", "en", 0, 1000, 900);
  ASSERT_TRUE(wait_until("the translation of utterance 1 to stream", [&] { return backend->streaming.load(); }));
  std::vector<float> audio = load_speech("two_voices_back_to_back.wav");
  const std::vector<float> tail = silence(1.5);
  audio.insert(audio.end(), tail.begin(), tail.end());
  push_in_blocks(pipeline, audio);
  pipeline.push_external_final("the later sentence", "en", 20000, 21000, 20900);
  EXPECT_TRUE(backend->streaming) << "the worker must still be on utterance 1";
  backend->piece_delay_ms = 0;

  ASSERT_TRUE(recorder.wait_for_count("final", 4));
  // Committed after the split: the next id follows the renumbered ones.
  pipeline.push_external_final("one more sentence", "en", 22000, 23000, 22900);
  ASSERT_TRUE(recorder.wait_for_count("final", 5));
  pipeline.stop(true);

  const auto finals = recorder.of<FinalEvent>();
  ASSERT_EQ(finals.size(), 5u);
  for (std::size_t i = 0; i < finals.size(); ++i) EXPECT_EQ(finals[i].utterance_id, i + 1);
  EXPECT_EQ(finals[0].source_text, "good morning everyone here");
  EXPECT_NE(finals[1].speaker_id, finals[2].speaker_id) << "one piece per voice";
  EXPECT_EQ(finals[1].end_ms, finals[2].start_ms);
  EXPECT_EQ(finals[3].source_text, "the later sentence");
  EXPECT_EQ(finals[3].translated_text, "T:the later sentence");
  EXPECT_EQ(finals[4].source_text, "one more sentence");
  // Every translation delta carries the id of its own final.
  for (const auto& d : recorder.of<TranslationDeltaEvent>()) {
    ASSERT_GE(d.utterance_id, 1u);
    ASSERT_LE(d.utterance_id, 5u);
    EXPECT_EQ(finals[d.utterance_id - 1].translated_text.rfind(d.text, 0), 0u)
        << d.utterance_id << ": " << d.text;
  }
}

}  // namespace
}  // namespace captions
