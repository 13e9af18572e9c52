#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pipeline/captions_pipeline.h"
#include "pipeline/pipeline_internals.h"
#include "support/pipeline_harness.h"

// Setters and external transcripts while the engine runs.
namespace captions {
namespace {

using namespace captions::testing;

class LiveSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }
  void TearDown() override { pipeline.stop(false); }

  EventRecorder recorder;
  CaptionsPipeline pipeline;
};

TEST_F(LiveSettings, ExternalTranscriptsFollowAndMoveTheStreamClock) {
  ASSERT_TRUE(pipeline.start(test_config(nullptr), recorder.sink()));
  push_in_blocks(pipeline, silence(1.0));  // stream at 1000 ms
  pipeline.push_external_final("  at the current time  ", "", 0, 0, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 1));
  const auto now = recorder.of<FinalEvent>()[0];
  EXPECT_EQ(now.source_text, "at the current time");
  EXPECT_EQ(now.start_ms, 1000);
  EXPECT_EQ(now.end_ms, 1250);
  EXPECT_EQ(now.source_lang, "en");  // detected from the text

  pipeline.push_external_draft("this is the later draft", "auto", 0, 12000);
  EXPECT_EQ(recorder.of<DraftEvent>().back().utterance_id, 2u);
  // Audio after it goes on from the later time: the clock never goes back.
  push_in_blocks(pipeline, silence(0.1));
  pipeline.push_external_final("after the draft", "de", 0, 0, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 2));
  const auto later = recorder.of<FinalEvent>()[1];
  EXPECT_EQ(later.utterance_id, 2u);
  EXPECT_EQ(later.start_ms, 12000);
  EXPECT_EQ(later.source_lang, "de");

  // Empty text is ignored.
  pipeline.push_external_final("   ", "en", 0, 0, 0);
  pipeline.push_external_draft("", "en", 0, 0);
  pipeline.stop(true);
  EXPECT_EQ(recorder.count("final"), 2u);
  EXPECT_EQ(recorder.count("draft"), 1u);
}

TEST_F(LiveSettings, EmptyTargetLanguageIsIgnored) {
  ASSERT_TRUE(pipeline.start(test_config(nullptr), recorder.sink()));
  pipeline.set_target_lang("");
  pipeline.push_external_final("one", "en", 0, 1000, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 1));
  pipeline.set_target_lang("ja");
  pipeline.push_external_final("two", "en", 0, 2000, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 2));
  const auto finals = recorder.of<FinalEvent>();
  EXPECT_EQ(finals[0].target_lang, "fr");
  EXPECT_EQ(finals[1].target_lang, "ja");
}

TEST_F(LiveSettings, UncoveredSourceLanguageStopsDraftsButNotFinals) {
  ASSERT_TRUE(pipeline.start(test_config(nullptr), recorder.sink()));
  pipeline.set_source_lang("ja");
  std::vector<float> audio = load_speech("en_two_sentences.wav");
  const std::vector<float> tail = silence(1.5);
  audio.insert(audio.end(), tail.begin(), tail.end());
  push_in_blocks(pipeline, audio);
  pipeline.stop(true);
  EXPECT_EQ(recorder.count("draft"), 0u);
  const auto finals = recorder.of<FinalEvent>();
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].source_text, "hello world");
}

// After every utterance the worker decides again whether drafts are off
// (the source language is one the streaming recogniser does not cover). A
// decision it took from the setting before a set_source_lang must not land
// after that call: once "auto" is set, only a re-recognised utterance can
// turn drafts off, and these external ones never are.
TEST_F(LiveSettings, TheUsersSourceLanguageIsNotUndoneByAStaleDecision) {
  std::atomic<std::size_t> finals{0};
  ASSERT_TRUE(pipeline.start(test_config(nullptr), [&finals](const CaptionEvent& e) {
    if (e.type() == "final") ++finals;
  }));
  std::atomic<bool> done{false};
  std::atomic<int> undone{0};
  std::thread user([&] {
    while (!done) {
      pipeline.set_source_lang("ja");
      pipeline.set_source_lang("auto");
      for (int i = 0; i < 100; ++i) {
        if (PipelineInternals::source_language_unsupported(pipeline)) ++undone;
      }
    }
  });
  // The worker works alongside: the queue stays short.
  for (std::size_t sent = 1; sent <= 20000 && undone == 0; ++sent) {
    pipeline.push_external_final("one more line", "en", 0, static_cast<std::int64_t>(sent), 0);
    while (finals + 20 < sent) std::this_thread::yield();
  }
  done = true;
  user.join();
  EXPECT_EQ(undone, 0);
}

TEST_F(LiveSettings, AudioSourceDecidesTheChannelOfTheNextCommit) {
  ASSERT_TRUE(pipeline.start(test_config(nullptr), recorder.sink()));
  pipeline.set_audio_source("mic");
  std::vector<float> audio = load_speech("m3_other_sentence.wav");
  const std::vector<float> tail = silence(1.5);
  audio.insert(audio.end(), tail.begin(), tail.end());
  push_in_blocks(pipeline, audio);
  pipeline.stop(true);
  const auto finals = recorder.of<FinalEvent>();
  ASSERT_FALSE(finals.empty());
  for (const auto& f : finals) EXPECT_EQ(f.speaker_channel, "room");
}

TEST_F(LiveSettings, ReclusteringWithDiarizationOffEmitsNothing) {
  EngineConfig config = test_config(nullptr);
  config.enable_diarization = false;
  ASSERT_TRUE(pipeline.start(config, recorder.sink()));
  pipeline.recluster_speakers(0);
  pipeline.set_max_speakers(2);
  pipeline.stop(true);
  EXPECT_EQ(recorder.count("speakers_reclustered"), 0u);
}

}  // namespace
}  // namespace captions
