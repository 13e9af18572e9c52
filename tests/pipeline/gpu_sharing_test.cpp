#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "pipeline/captions_pipeline.h"
#include "support/pipeline_harness.h"

// Turns on the GPU between the pipeline's translations and an embedding
// program's speech synthesis, played here by test threads calling the
// pipeline's members while real translations run through the worker.
namespace captions {
namespace {

using namespace captions::testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class GpuSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
    backend = std::make_shared<ScriptedBackend>();
    pipeline.set_draft_translation_enabled(false);
    ASSERT_TRUE(pipeline.start(test_config(backend), recorder.sink()));
  }
  void TearDown() override { pipeline.stop(false); }

  void translate_one() { pipeline.push_external_final("good morning everyone here", "en", 0, 1000, 900); }

  std::shared_ptr<ScriptedBackend> backend;
  EventRecorder recorder;
  CaptionsPipeline pipeline;
};

TEST_F(GpuSharing, SynthesisCannotTakeTheGpuWhileATranslationHoldsIt) {
  backend->piece_delay_ms = 200;  // about 2 s of streaming
  translate_one();
  ASSERT_TRUE(wait_until("the translation to stream", [&] { return backend->streaming.load(); }));

  const auto asked = Clock::now();
  const bool granted = std::async(std::launch::async, [&] { return pipeline.acquire_gpu_for_tts(100); }).get();
  EXPECT_FALSE(granted);
  EXPECT_GE(Clock::now() - asked, milliseconds(100));
  EXPECT_FALSE(pipeline.tts_should_yield_gpu(1000000)) << "nothing waits for synthesis to yield";

  // The failed request left the translation's turn alone: it finishes, and
  // the GPU is free afterwards.
  ASSERT_TRUE(recorder.wait_for_count("final", 1));
  EXPECT_EQ(recorder.of<FinalEvent>()[0].translated_text, "T:good morning everyone here");
  EXPECT_TRUE(pipeline.acquire_gpu_for_tts(60000));
  pipeline.release_gpu_for_tts();
}

TEST_F(GpuSharing, WaitingTranslationGoesFirstWhenSynthesisHandsTheGpuOver) {
  // Synthesis hands over either by yielding or by releasing and asking
  // again; either way the waiting translation runs to its end first.
  for (const bool by_yield : {true, false}) {
    SCOPED_TRACE(by_yield ? "yield" : "release, then acquire");
    const int calls_before = backend->calls;
    const std::size_t finals_before = recorder.count("final");
    ASSERT_TRUE(pipeline.acquire_gpu_for_tts(60000));
    translate_one();
    // The translation now waits for its turn without calling the backend.
    ASSERT_TRUE(wait_until("a waiting translation to ask synthesis to yield",
                           [&] { return pipeline.tts_should_yield_gpu(1000000); }));
    EXPECT_EQ(backend->calls, calls_before);

    backend->piece_delay_ms = 50;
    auto handed_over = std::async(std::launch::async, [&] {
      if (by_yield) return pipeline.yield_gpu_to_translation(60000);
      pipeline.release_gpu_for_tts();
      return pipeline.acquire_gpu_for_tts(60000);
    });
    ASSERT_TRUE(handed_over.get()) << "granted once the translation gave the GPU back";
    EXPECT_EQ(backend->calls, calls_before + 1);
    EXPECT_FALSE(backend->streaming.load()) << "the translation finished before synthesis resumed";
    EXPECT_FALSE(pipeline.tts_should_yield_gpu(1000000)) << "no translation waits any more";

    // Synthesis holds the GPU again until it releases it.
    EXPECT_FALSE(pipeline.acquire_gpu_for_tts(50));
    pipeline.release_gpu_for_tts();
    ASSERT_TRUE(recorder.wait_for_count("final", finals_before + 1));
    EXPECT_EQ(recorder.of<FinalEvent>().back().translated_text, "T:good morning everyone here");
  }
}

// While synthesis holds the GPU a translation waits for its turn; a stop,
// or a newer utterance that supersedes a draft, must end that wait at once
// instead of after the gate's 7 s.
TEST_F(GpuSharing, WaitingForTheGpuEndsPromptlyOnStopOrASupersededDraft) {
  pipeline.set_draft_translation_enabled(true);
  ASSERT_TRUE(pipeline.acquire_gpu_for_tts(60000));
  pipeline.push_external_draft("a draft being spoken", "en", 0, 500);
  ASSERT_TRUE(wait_until("the draft to wait for the GPU", [&] { return pipeline.tts_should_yield_gpu(1000000); }));
  const auto superseded_at = Clock::now();
  pipeline.push_external_final("the final sentence", "en", 0, 1000, 900);
  // The draft leaves the gate and goes to the backend, which sees the cancel.
  ASSERT_TRUE(wait_until("the draft to reach the backend", [&] { return backend->calls.load() == 1; }, milliseconds(20000)));
  EXPECT_LT(Clock::now() - superseded_at, milliseconds(3000)) << "the superseded draft sat out the gate";

  ASSERT_TRUE(wait_until("the final to wait for the GPU", [&] { return pipeline.tts_should_yield_gpu(1000000); }));
  const auto stopping = Clock::now();
  pipeline.stop(false);
  EXPECT_LT(Clock::now() - stopping, milliseconds(3000)) << "stop sat out the gate";
  EXPECT_EQ(recorder.count("final"), 0u);
  EXPECT_EQ(recorder.count("translation_delta"), 0u);
  pipeline.release_gpu_for_tts();
}

}  // namespace
}  // namespace captions
