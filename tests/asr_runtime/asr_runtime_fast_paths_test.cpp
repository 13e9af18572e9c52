// Work skipped while it cannot change the result: the streaming text and
// endpoint are read only after the stream decodes, and the models rest on
// quiet audio while nothing is open. On real recorded speech, with its own
// quiet pauses and with digital silence or a room's noise floor of several
// lengths between the recordings, the resting recogniser reports exactly
// what one that hears everything reports; the resting VAD does so across
// pauses its pre-roll covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/asr_runtime_internals.h"
#include "support/fixtures.h"

namespace captions {
namespace {

// What the runtime reported for one stream of audio.
struct Reported {
  std::vector<std::string> texts;  // one per block
  std::vector<bool> endpoints;
  std::vector<bool> speech_active;
  std::vector<std::int32_t> segment_starts;
  std::vector<std::vector<float>> segment_samples;
  std::string flushed_text;
  std::int64_t vad_rested = 0;  // windows
  std::int64_t recognizer_rested = 0;  // blocks
  bool recognizer_can_rest = false;
};

enum class Resting { none, recognizer, both };

// `block` samples a block, except that the block at `long_block_at` (when
// set) is `long_block` samples.
struct Blocks {
  std::size_t block = 1600;
  std::size_t long_block_at = 0;
  std::size_t long_block = 0;
};

Reported run(const std::vector<float>& audio, Blocks blocks, Resting resting,
             const std::string& recognizer_dir = testing::models_dir() + "/x-asr-480ms",
             float utterance_limit_s = 20.0f) {
  AsrRuntime runtime;
  AsrRuntimeInternals::set_fast_paths(runtime, resting != Resting::none);
  AsrRuntimeInternals::set_vad_rests(runtime, resting == Resting::both);
  AsrPaths paths = testing::standard_paths();
  paths.speaker_embedding_model_path.clear();
  paths.xasr_model_dir = recognizer_dir;
  EXPECT_TRUE(runtime.init(AsrRuntimeConfig{paths, 1, {}, false, 0.55f, utterance_limit_s}));
  Reported r;
  std::vector<VadSpeechSegment> segments;
  for (std::size_t at = 0, n = 0; at < audio.size(); at += n) {
    n = std::min(blocks.long_block > 0 && at == blocks.long_block_at ? blocks.long_block : blocks.block,
                 audio.size() - at);
    bool endpoint = false;
    r.texts.push_back(runtime.feed_streaming(audio.data() + at, n, segments, &endpoint));
    r.endpoints.push_back(endpoint);
    r.speech_active.push_back(runtime.speech_active());
  }
  r.recognizer_can_rest = AsrRuntimeInternals::recognizer_can_rest(runtime);
  r.flushed_text = runtime.flush_streaming(segments);
  for (const auto& s : segments) {
    r.segment_starts.push_back(s.start);
    r.segment_samples.push_back(s.samples);
  }
  r.vad_rested = AsrRuntimeInternals::vad_windows_rested(runtime);
  r.recognizer_rested = AsrRuntimeInternals::recognizer_blocks_rested(runtime);
  return r;
}

// The first block where two runs differ, for the failure message.
template <typename T>
std::string first_difference(const std::vector<T>& a, const std::vector<T>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      std::ostringstream out;
      out << "first difference at block " << i << ": " << a[i] << " / " << b[i];
      return out.str();
    }
  }
  return a.size() == b.size() ? "" : "lengths differ";
}

void expect_same_reports(const Reported& got, const Reported& reference) {
  EXPECT_TRUE(got.texts == reference.texts) << first_difference(got.texts, reference.texts);
  EXPECT_TRUE(got.endpoints == reference.endpoints) << first_difference(got.endpoints, reference.endpoints);
  EXPECT_EQ(got.speech_active, reference.speech_active);
  EXPECT_EQ(got.segment_starts, reference.segment_starts);
  EXPECT_TRUE(got.segment_samples == reference.segment_samples);
  EXPECT_EQ(got.flushed_text, reference.flushed_text);
}

class AsrRuntimeFastPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::librivox_present() || !testing::fixtures_present()) {
      GTEST_SKIP() << "pocketsphinx-testdata or the generated models are missing";
    }
  }
};

TEST_F(AsrRuntimeFastPaths, RestingRecognizerReportsWhatOneThatHearsEverythingReports) {
  // Pauses shorter than the pre-roll and longer than the recogniser's
  // wordless utterances; the last one is still being rested through when
  // the stream is flushed.
  const std::vector<double> gaps = {0.3, 40.0, 0.1, 100.0, 2.5, 6.0, 45.0};
  struct Case {
    bool hiss;
    std::size_t block;
    const char* recognizer;  // folder under the test models
    float utterance_limit_s;
  };
  // The host's 100 ms and 20 ms blocks, blocks that fall across the VAD's
  // windows and the recogniser's frames, the real model's 480 ms chunks
  // with their look-ahead, and utterances cut by length, which counts from
  // where the recogniser would have been reset on the quiet audio.
  const Case cases[] = {{false, 1600, "x-asr-480ms", 20.0f},
                        {false, 320, "x-asr-480ms", 20.0f},
                        {false, 1000, "x-asr-480ms", 20.0f},
                        {true, 1600, "x-asr-480ms", 20.0f},
                        {true, 1000, "x-asr-480ms", 20.0f},
                        {true, 1600, "chunked-480ms/x-asr-480ms", 20.0f},
                        {false, 320, "chunked-480ms/x-asr-480ms", 20.0f},
                        {true, 1600, "x-asr-480ms", 2.5f},
                        {false, 1600, "chunked-480ms/x-asr-480ms", 2.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hiss ? "noise floor, " : "digital silence, ") + std::to_string(c.block) +
                 "-sample blocks, " + c.recognizer + ", utterances up to " +
                 std::to_string(c.utterance_limit_s) + " s");
    const std::vector<float> audio = testing::librivox_with_gaps(gaps, c.hiss);
    const std::string dir = testing::models_dir() + "/" + c.recognizer;
    const Reported reference = run(audio, {c.block}, Resting::none, dir, c.utterance_limit_s);
    const Reported resting = run(audio, {c.block}, Resting::recognizer, dir, c.utterance_limit_s);
    EXPECT_EQ(reference.recognizer_rested, 0);
    EXPECT_TRUE(resting.recognizer_can_rest) << "its chunks fell where it expected them";
    EXPECT_GT(resting.recognizer_rested * static_cast<std::int64_t>(c.block), 180 * 16000) << "most of the gaps";
    ASSERT_GE(reference.segment_starts.size(), 7u);
    expect_same_reports(resting, reference);
  }
}

TEST_F(AsrRuntimeFastPaths, RestingVadCutsTheSameSegmentsAcrossPausesItsPreRollCovers) {
  // Pauses, with the quiet ends of the recordings, of up to the 2 s pre-roll.
  const std::vector<double> gaps = {0.2, 0.6, 1.0, 0.1, 0.4, 0.8};
  for (const bool hiss : {false, true}) {
    SCOPED_TRACE(hiss ? "noise floor" : "digital silence");
    const std::vector<float> audio = testing::librivox_with_gaps(gaps, hiss);
    const Reported reference = run(audio, {}, Resting::none);
    const Reported resting = run(audio, {}, Resting::both);
    EXPECT_GT(resting.vad_rested, 100) << "it rested in the pauses";
    ASSERT_GE(reference.segment_starts.size(), 6u);
    expect_same_reports(resting, reference);
  }
}

TEST_F(AsrRuntimeFastPaths, ABlockLongerThanTheKeptAudioIsHeardWhole) {
  // 12 s in one block, from within a long pause through a clip, with the
  // models resting when it comes.
  const std::vector<double> gaps = {30.0, 30.0, 0.5};
  const std::vector<float> audio = testing::librivox_with_gaps(gaps, true);
  const Blocks blocks{1600, 1600 * 300, 12 * 16000};
  const Reported reference = run(audio, blocks, Resting::none);
  ASSERT_GE(reference.segment_starts.size(), gaps.size()) << "a segment for every clip";
  const Reported recognizer = run(audio, blocks, Resting::recognizer);
  EXPECT_GT(recognizer.recognizer_rested, 200);
  expect_same_reports(recognizer, reference);
  // The resting VAD wakes for it and hears it all.
  const Reported both = run(audio, blocks, Resting::both);
  EXPECT_TRUE(both.texts == reference.texts) << first_difference(both.texts, reference.texts);
  EXPECT_EQ(both.segment_starts.size(), reference.segment_starts.size());
}

}  // namespace
}  // namespace captions
