#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pipeline/captions_pipeline.h"
#include "support/pipeline_harness.h"

// Utterances the worker drops after their drafts were shown: a host that
// asked for it hears of each one, so it can take the drafts off the screen.
namespace captions {
namespace {

using namespace captions::testing;

// Waits until every committed utterance is finished (or dropped).
bool wait_worker_caught_up(CaptionsPipeline& pipeline) {
  return wait_until("the worker to finish every committed utterance", [&] {
    const PipelineStatus s = pipeline.status();
    return s.utterances_committed >= 1 && s.queue_depth == 0 && s.lag_ms == 0;
  });
}

std::set<std::uint64_t> draft_ids(const EventRecorder& recorder) {
  std::set<std::uint64_t> ids;
  for (const auto& e : recorder.of<DraftEvent>()) ids.insert(e.utterance_id);
  return ids;
}

class DroppedNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }
  void TearDown() override { pipeline.stop(false); }

  // Two sentences in the high tier, the speech server answering as `knob`
  // says; the first one finished before the second is fed, so that both
  // are re-recognised (a worker far behind keeps the streaming text).
  void run_high_tier(const char* knob, const std::string& value, bool report,
                     const std::string& source_lang = "auto") {
    ScriptedServerKnobs knobs;
    knobs.set(knob, value);
    EngineConfig config = test_config(nullptr);
    config.tier = "high";
    config.source_lang = source_lang;
    config.llama_bin = scripted_server_path();
    config.report_dropped = report;
    ASSERT_TRUE(pipeline.start(config, recorder.sink()));
    std::vector<float> audio = load_speech("en_two_sentences.wav");
    const std::vector<float> tail = silence(1.5);
    audio.insert(audio.end(), tail.begin(), tail.end());
    const auto cut = static_cast<std::ptrdiff_t>(4.5 * 16000);
    push_in_blocks(pipeline, std::vector<float>(audio.begin(), audio.begin() + cut));
    ASSERT_TRUE(wait_worker_caught_up(pipeline));
    push_in_blocks(pipeline, std::vector<float>(audio.begin() + cut, audio.end()));
    pipeline.stop(true);
  }

  EventRecorder recorder;
  CaptionsPipeline pipeline;
};

TEST_F(DroppedNotices, OneNoticePerDraftedUtteranceWithTheDraftsId) {
  const struct {
    const char* knob;
    const char* value;
    const char* reason;
  } cases[] = {
      {"SCRIPTED_LLM_ASR_PLAN", "none", "no_speech"},   // language "none"
      {"SCRIPTED_LLM_ASR_TEXT", "...", "implausible"},  // nothing but punctuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    recorder.clear();
    run_high_tier(c.knob, c.value, true);
    EXPECT_EQ(recorder.count("final"), 0u);
    const std::set<std::uint64_t> drafted = draft_ids(recorder);
    ASSERT_EQ(drafted.size(), 2u);
    std::set<std::uint64_t> noticed;
    for (const auto& e : recorder.of<DroppedEvent>()) {
      EXPECT_EQ(e.reason, c.reason);
      EXPECT_GT(e.ts_ms, 0);
      EXPECT_TRUE(noticed.insert(e.utterance_id).second) << "two notices for " << e.utterance_id;
    }
    EXPECT_EQ(noticed, drafted);
    // The notice comes after the drafts it clears.
    const auto events = recorder.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].type() != "dropped") continue;
      for (std::size_t j = i + 1; j < events.size(); ++j) {
        EXPECT_FALSE(events[j].type() == "draft" && utterance_id_of(events[j]) == utterance_id_of(events[i]));
      }
    }
  }
}

// Re-recognition fails and the streaming recogniser heard no words (it does
// not cover the language): nobody knows what was said, so a host that asked
// hears of each utterance under its committed id, though it saw no drafts.
TEST_F(DroppedNotices, UtteranceWithoutWordsWhoseReRecognitionFailedIsAnnounced) {
  for (const bool report : {true, false}) {
    SCOPED_TRACE(report ? "asked for" : "not asked for");
    recorder.clear();
    run_high_tier("SCRIPTED_LLM_ASR_PLAN", "status503", report, "de");
    EXPECT_EQ(recorder.count("final"), 0u);
    EXPECT_EQ(recorder.count("draft"), 0u);
    ASSERT_EQ(pipeline.status().utterances_committed, 2u);
    std::set<std::uint64_t> noticed;
    for (const auto& e : recorder.of<DroppedEvent>()) {
      EXPECT_EQ(e.reason, "recognition_failed");
      noticed.insert(e.utterance_id);
    }
    const std::set<std::uint64_t> expected = report ? std::set<std::uint64_t>{1, 2} : std::set<std::uint64_t>{};
    EXPECT_EQ(noticed, expected);
    expect_errors(recorder, 2, "ASR_REFINE_FAILED", "status=503");
  }
}

// A quiet sentence draws a draft; the user then switches to a language the
// streaming recogniser does not cover, so the utterance is committed without
// its draft text and the silence gate (stricter without text) drops it.
TEST_F(DroppedNotices, QuietUtteranceDroppedAsSilenceAfterItsDraft) {
  EngineConfig config = test_config(nullptr);
  config.report_dropped = true;
  ASSERT_TRUE(pipeline.start(config, recorder.sink()));
  std::vector<float> audio = load_speech("en_two_sentences.wav");
  audio.resize(static_cast<std::size_t>(4.5 * 16000));  // the first sentence
  for (float& s : audio) s *= 0.02f;
  const auto cut = static_cast<std::ptrdiff_t>(2.5 * 16000);
  push_in_blocks(pipeline, std::vector<float>(audio.begin(), audio.begin() + cut));
  ASSERT_TRUE(recorder.wait_for_count("draft", 1));
  pipeline.set_source_lang("de");
  push_in_blocks(pipeline, std::vector<float>(audio.begin() + cut, audio.end()));
  push_in_blocks(pipeline, silence(1.0));
  pipeline.stop(true);

  EXPECT_EQ(recorder.count("final"), 0u);
  const auto dropped = recorder.of<DroppedEvent>();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].reason, "silence");
  EXPECT_EQ(draft_ids(recorder), std::set<std::uint64_t>{dropped[0].utterance_id});
}

TEST_F(DroppedNotices, NoneUnlessAskedFor) {
  run_high_tier("SCRIPTED_LLM_ASR_PLAN", "none", false);
  EXPECT_EQ(draft_ids(recorder).size(), 2u);
  EXPECT_EQ(recorder.count("final"), 0u);
  EXPECT_EQ(recorder.count("dropped"), 0u);
}

}  // namespace
}  // namespace captions
