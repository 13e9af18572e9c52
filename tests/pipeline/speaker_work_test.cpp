#include <gtest/gtest.h>

#include <optional>

#include "asr_runtime/asr_runtime.h"
#include "pipeline/captions_pipeline.h"
#include "pipeline/pipeline_internals.h"
#include "support/pipeline_harness.h"

// How often the speaker models run for an utterance: what the speaker-turn
// pass computed is not computed again for the speaker label.
namespace captions {
namespace {

using namespace captions::testing;

class SpeakerWork : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  // Runs the audio with 1.5 s of silence after it through a fresh pipeline.
  AsrRuntime::SpeakerModelRuns run(const std::string& speech, std::vector<FinalEvent>* finals) {
    return run(load_speech(speech), test_config(nullptr), finals);
  }

  AsrRuntime::SpeakerModelRuns run(std::vector<float> audio, const EngineConfig& config,
                                   std::vector<FinalEvent>* finals) {
    EventRecorder recorder;
    CaptionsPipeline pipeline;
    EXPECT_TRUE(pipeline.start(config, recorder.sink()));
    const std::vector<float> tail = silence(1.5);
    audio.insert(audio.end(), tail.begin(), tail.end());
    push_in_blocks(pipeline, audio);
    pipeline.stop(true);
    *finals = recorder.of<FinalEvent>();
    return PipelineInternals::asr(pipeline).speaker_model_runs();
  }
};

TEST_F(SpeakerWork, EachPieceOfASplitIsEmbeddedOnce) {
  std::vector<FinalEvent> finals;
  const AsrRuntime::SpeakerModelRuns runs = run("two_voices_back_to_back.wav", &finals);
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_NE(finals[0].speaker_id, finals[1].speaker_id);
  EXPECT_EQ(runs.segmentations, 1u);
  EXPECT_EQ(runs.embeddings, 2u) << "the labels reuse the pieces' embeddings";
}

TEST_F(SpeakerWork, AnUnsplitUtteranceIsEmbeddedOnceForItsLabel) {
  std::vector<FinalEvent> finals;
  const AsrRuntime::SpeakerModelRuns runs = run("m3_other_sentence.wav", &finals);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(runs.segmentations, 1u);
  EXPECT_EQ(runs.embeddings, 1u);
}

// Half a second of silence, then the first `seconds` of a sentence.
std::vector<float> cut_speech(double seconds) {
  std::vector<float> audio = silence(0.5);
  const std::vector<float> words = load_speech("m3_other_sentence.wav");
  const auto n = std::min(words.size(), static_cast<std::size_t>((0.5 + seconds) * 16000));
  audio.insert(audio.end(), words.begin() + 8000, words.begin() + static_cast<std::ptrdiff_t>(n));
  return audio;
}

// The samples of each segment the VAD cuts from `audio` (with silence after it).
std::vector<std::size_t> segment_lengths(std::vector<float> audio) {
  AsrRuntime vad;
  if (!vad.init(AsrRuntimeConfig{{models_dir() + "/silero_vad_v5.onnx", models_dir() + "/x-asr-480ms", "", "", ""}, 1, {}, false,
                0.55f, 20.0f})) {
    return {};
  }
  const std::vector<float> tail = silence(1.5);
  audio.insert(audio.end(), tail.begin(), tail.end());
  std::vector<VadSpeechSegment> segments;
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    vad.feed_streaming(audio.data() + at, std::min<std::size_t>(1600, audio.size() - at), segments);
  }
  std::vector<std::size_t> lengths;
  for (const auto& segment : segments) lengths.push_back(segment.samples.size());
  return lengths;
}

// A cut of the sentence that the VAD turns into one segment of `min` to
// `max` samples: the segment grows with the cut, so the cut is corrected by
// the difference until it fits.
std::optional<std::vector<float>> speech_cut_to_one_segment(std::size_t min, std::size_t max) {
  double seconds = static_cast<double>(min + max) / 2.0 / 16000.0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    const std::vector<std::size_t> lengths = segment_lengths(cut_speech(seconds));
    if (lengths.size() != 1) return std::nullopt;
    if (lengths[0] >= min && lengths[0] < max) return cut_speech(seconds);
    const double miss = static_cast<double>(min + max) / 2.0 - static_cast<double>(lengths[0]);
    seconds += miss / 16000.0 / (attempt < 6 ? 1.0 : 2.0);
  }
  return std::nullopt;
}

// Without the segmentation model, an utterance of 2.4 s or more is compared
// window by window; below 2.5 s only three one-second windows fit, too few
// for a change point, so none is embedded.
TEST_F(SpeakerWork, TooFewWindowsForAChangeAreNotEmbedded) {
  const auto audio = speech_cut_to_one_segment(38400, 40000);
  ASSERT_TRUE(audio.has_value()) << "no cut of the sentence gives a 2.4-2.5 s segment";
  // Without the segmentation model: the branch that compares one-second
  // windows instead.
  const ModelsCopy models({"sherpa-onnx-pyannote-segmentation-3-0"});
  EngineConfig config = test_config(nullptr);
  config.models_dir = models.path();
  std::vector<FinalEvent> finals;
  const AsrRuntime::SpeakerModelRuns runs = run(*audio, config, &finals);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(runs.segmentations, 0u);
  EXPECT_EQ(runs.embeddings, 1u) << "only the speaker label's";
}

}  // namespace
}  // namespace captions
