// Work skipped because it cannot change the result: the streaming text and
// endpoint are read only after the stream decodes, and digital silence (the
// system track while nothing plays) spares the VAD. On real recorded speech,
// with its own quiet pauses and with stretches of exact zeros of several
// lengths between the recordings, everything the runtime reports is the same
// with these fast paths as without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/asr_runtime_internals.h"
#include "support/fixtures.h"

namespace captions {
namespace {

// Read speech from Debian's pocketsphinx-testdata (installed by setup.sh).
const std::string kRecordings = "/usr/share/pocketsphinx/test/data/librivox/";

// What the runtime reported for one stream of audio.
struct Reported {
  std::vector<std::string> texts;  // one per block
  std::vector<bool> endpoints;
  std::vector<bool> speech_active;
  std::vector<std::int32_t> segment_starts;
  std::vector<std::vector<float>> segment_samples;
  std::string flushed_text;
  std::int64_t vad_rested = 0;
  std::int64_t recognizer_rested = 0;
};

Reported run(const std::vector<float>& audio, std::size_t block, bool fast_path, bool vad_rests = false) {
  AsrRuntime runtime;
  AsrRuntimeInternals::set_fast_paths(runtime, fast_path);
  AsrRuntimeInternals::set_vad_rests(runtime, vad_rests);
  AsrPaths paths = testing::standard_paths();
  paths.speaker_embedding_model_path.clear();
  EXPECT_TRUE(runtime.init(AsrRuntimeConfig{paths, 1, {}, false, 0.55f, 20.0f}));
  Reported r;
  std::vector<VadSpeechSegment> segments;
  for (std::size_t at = 0; at < audio.size(); at += block) {
    bool endpoint = false;
    r.texts.push_back(runtime.feed_streaming(audio.data() + at, std::min(block, audio.size() - at), segments,
                                             &endpoint));
    r.endpoints.push_back(endpoint);
    r.speech_active.push_back(runtime.speech_active());
  }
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

std::vector<float> zeros(double seconds) { return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f); }

TEST(AsrRuntimeFastPaths, ChangeNothingTheRuntimeReportsOnRecordedSpeech) {
  if (!std::filesystem::exists(kRecordings) || !std::filesystem::exists(testing::models_dir())) {
    GTEST_SKIP() << "pocketsphinx-testdata or the generated models are missing";
  }
  // Gaps shorter and longer than the 30 s the VAD and the recogniser need
  // to settle; the last one is still being skipped when the stream is
  // flushed.
  std::vector<float> audio = zeros(2.0);
  const char* recordings[] = {"0870", "0880", "0890", "0920", "0930"};
  const double gaps[] = {0.3, 40.0, 0.1, 100.0, 45.0};
  for (std::size_t i = 0; i < std::size(recordings); ++i) {
    const std::vector<float> speech =
        testing::read_wav_float(kRecordings + "sense_and_sensibility_01_austen_64kb-" + recordings[i] + ".wav");
    ASSERT_FALSE(speech.empty()) << recordings[i];
    audio.insert(audio.end(), speech.begin(), speech.end());
    const std::vector<float> gap = zeros(gaps[i]);
    audio.insert(audio.end(), gap.begin(), gap.end());
  }

  // The host's 100 ms and 20 ms blocks, and blocks that fall across the
  // VAD's windows and the recogniser's frames (their cycle on zeros is
  // longer than the recogniser is watched for, so they are never skipped).
  for (const std::size_t block : {std::size_t{1600}, std::size_t{320}, std::size_t{1000}}) {
    const Reported reference = run(audio, block, false);
    const Reported fast = run(audio, block, true);
    EXPECT_EQ(reference.recognizer_rested, 0);
    EXPECT_GT(fast.recognizer_rested * static_cast<std::int64_t>(block), 150 * 16000) << "most of the long gaps";
    ASSERT_GE(reference.segment_starts.size(), 5u);
    EXPECT_TRUE(fast.texts == reference.texts) << block << " " << first_difference(fast.texts, reference.texts);
    EXPECT_TRUE(fast.endpoints == reference.endpoints)
        << block << " " << first_difference(fast.endpoints, reference.endpoints);
    EXPECT_EQ(fast.speech_active, reference.speech_active) << block;
    EXPECT_EQ(fast.segment_starts, reference.segment_starts) << block;
    EXPECT_TRUE(fast.segment_samples == reference.segment_samples) << block;
    EXPECT_EQ(fast.flushed_text, reference.flushed_text) << block;
  }
}

}  // namespace
}  // namespace captions
