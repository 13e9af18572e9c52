// Drafts, endpoints and VAD segments from espeak-ng speech through the real
// sherpa-onnx library and the generated streaming model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "support/fixtures.h"

namespace captions {
namespace {

constexpr double kRate = 16000.0;

// en_two_sentences.wav: speech at 1.00-3.56 s and 5.08-7.76 s.
struct Span {
  double start;
  double end;
};
constexpr Span kSentences[] = {{1.00, 3.56}, {5.08, 7.76}};

class AsrRuntimeStreaming : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(runtime_.init(AsrRuntimeConfig{testing::standard_paths(), 2, {}, false, 0.55f, 20.0f}, &error)) << error;
    speech_ = testing::read_speech("en_two_sentences.wav");
    ASSERT_FALSE(speech_.empty());
  }

  struct Step {
    double at_s;  // stream time after the block
    std::string text;
    bool endpoint;
  };

  // Feeds [from, to) seconds of the speech in 100 ms blocks.
  std::vector<Step> feed(double from_s, double to_s) {
    std::vector<Step> steps;
    const std::size_t end = std::min(speech_.size(), static_cast<std::size_t>(to_s * kRate));
    for (std::size_t at = static_cast<std::size_t>(from_s * kRate); at < end; at += testing::kBlock) {
      const std::size_t n = std::min(testing::kBlock, end - at);
      bool endpoint = true;
      std::string text = runtime_.feed_streaming(speech_.data() + at, n, segments_, &endpoint);
      steps.push_back({(at + n) / kRate, std::move(text), endpoint});
    }
    return steps;
  }

  AsrRuntime runtime_;
  std::vector<float> speech_;
  std::vector<VadSpeechSegment> segments_;
};

TEST_F(AsrRuntimeStreaming, TextGrowsAndEndsAtAnEndpointAfterEachSentence) {
  const std::vector<Step> steps = feed(0.0, speech_.size() / kRate);

  std::vector<double> endpoints;
  std::vector<std::string> finals;
  std::string previous;
  for (const Step& s : steps) {
    // Within an utterance the text only grows.
    EXPECT_EQ(s.text.rfind(previous, 0), 0u) << "at " << s.at_s << ": '" << s.text
                                              << "' after '" << previous << "'";
    previous = s.text;
    if (s.endpoint) {
      endpoints.push_back(s.at_s);
      finals.push_back(s.text);
      previous.clear();  // the next utterance starts from nothing
    }
    // Nothing is recognised before the first word.
    if (s.at_s < kSentences[0].start) {
      EXPECT_EQ(s.text, "");
    }
  }

  ASSERT_EQ(endpoints.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Rule 2: 0.55 s of trailing silence, give or take the model's frames.
    EXPECT_GT(endpoints[i], kSentences[i].end);
    EXPECT_LT(endpoints[i], kSentences[i].end + 1.5);
    EXPECT_NE(finals[i], "");
  }
  EXPECT_EQ(finals[0], "alpha bravo charlie delta echo");
  // The generated decoder continues its word cycle after greedy resets.
  EXPECT_EQ(finals[1].rfind("foxtrot", 0), 0u) << finals[1];
}

TEST_F(AsrRuntimeStreaming, VadSegmentsMatchTheSpeech) {
  feed(0.0, speech_.size() / kRate);
  ASSERT_EQ(segments_.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const double start = segments_[i].start / kRate;
    const double length = segments_[i].samples.size() / kRate;
    const double spoken = kSentences[i].end - kSentences[i].start;
    // Silero hears espeak-ng's soft onsets a little late.
    EXPECT_NEAR(start, kSentences[i].start, 0.4);
    EXPECT_NEAR(start + length, kSentences[i].end, 0.4);
    EXPECT_GT(length, spoken - 0.5);
    // The copy is the audio of the stream at that position.
    const std::size_t mid = segments_[i].samples.size() / 2;
    EXPECT_EQ(segments_[i].samples[mid], speech_[segments_[i].start + mid]);
  }
}

TEST_F(AsrRuntimeStreaming, VadSeesOnlyWhole512SampleWindows) {
  std::vector<VadSpeechSegment> segments;
  EXPECT_EQ(runtime_.feed_streaming(speech_.data(), 300, segments), "");
  EXPECT_EQ(runtime_.pending_vad_sample_count(), 300u);
  runtime_.feed_streaming(speech_.data() + 300, 300, segments);
  EXPECT_EQ(runtime_.pending_vad_sample_count(), 88u);
  // Empty blocks change nothing.
  runtime_.feed_streaming(speech_.data() + 600, 0, segments);
  runtime_.feed_streaming(nullptr, 100, segments);
  EXPECT_EQ(runtime_.pending_vad_sample_count(), 88u);
  // 88 + 5000 = 9 windows and 480 left over.
  runtime_.feed_streaming(speech_.data() + 600, 5000, segments);
  EXPECT_EQ(runtime_.pending_vad_sample_count(), 480u);
  EXPECT_TRUE(segments.empty());
}

// How the stream is cut into blocks changes neither the text nor the
// segments: the VAD always sees the same windows.
TEST_F(AsrRuntimeStreaming, BlockSizeDoesNotChangeTheResult) {
  feed(0.0, speech_.size() / kRate);
  const std::vector<VadSpeechSegment> reference = segments_;

  AsrRuntime odd;
  ASSERT_TRUE(odd.init(AsrRuntimeConfig{testing::standard_paths(), 2, {}, false, 0.55f, 20.0f}, nullptr));
  std::vector<VadSpeechSegment> segments;
  std::vector<std::string> finals;
  for (std::size_t at = 0, i = 0; at < speech_.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(i % 2 == 0 ? 777 : 2911, speech_.size() - at);
    bool endpoint = false;
    std::string text = odd.feed_streaming(speech_.data() + at, n, segments, &endpoint);
    if (endpoint) finals.push_back(text);
    at += n;
  }
  ASSERT_EQ(segments.size(), reference.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].start, reference[i].start);
    EXPECT_EQ(segments[i].samples, reference[i].samples);
  }
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0], "alpha bravo charlie delta echo");
}

TEST_F(AsrRuntimeStreaming, SpeechActiveFollowsTheVoice) {
  feed(0.0, 0.9);
  EXPECT_FALSE(runtime_.speech_active());
  feed(0.9, 2.5);
  EXPECT_TRUE(runtime_.speech_active());
  feed(2.5, 4.8);
  EXPECT_FALSE(runtime_.speech_active());
}

TEST_F(AsrRuntimeStreaming, FlushDeliversTheOpenSegmentAndTheLastWords) {
  const std::vector<Step> steps = feed(0.0, 6.4);
  ASSERT_EQ(segments_.size(), 1u);
  const std::string before = steps.back().text;
  ASSERT_NE(before, "");

  const std::string text = runtime_.flush_streaming(segments_);
  EXPECT_EQ(text.rfind(before, 0), 0u) << "'" << text << "' after '" << before << "'";
  ASSERT_EQ(segments_.size(), 2u);
  EXPECT_NEAR(segments_[1].start / kRate, kSentences[1].start, 0.4);
  // The open segment runs to where the audio stopped.
  EXPECT_NEAR((segments_[1].start + segments_[1].samples.size()) / kRate, 6.4, 0.1);
}

// The appended silence lets the recogniser finish a word whose onset sits in
// its look-ahead: at some cut point flushing adds text that feeding alone
// had not produced yet.
TEST_F(AsrRuntimeStreaming, FlushDecodesWhatTheLookAheadHeld) {
  bool flush_added_text = false;
  for (double cut = 5.2; cut < 7.5; cut += 0.2) {
    AsrRuntime runtime;
    ASSERT_TRUE(runtime.init(AsrRuntimeConfig{testing::standard_paths(), 1, {}, false, 0.55f, 20.0f}, nullptr));
    std::vector<VadSpeechSegment> segments;
    std::string before;
    const std::size_t end = static_cast<std::size_t>(cut * kRate);
    for (std::size_t at = 0; at < end; at += testing::kBlock) {
      before = runtime.feed_streaming(speech_.data() + at, std::min(testing::kBlock, end - at),
                                      segments);
    }
    const std::string after = runtime.flush_streaming(segments);
    EXPECT_EQ(after.rfind(before, 0), 0u) << "cut " << cut;
    flush_added_text = flush_added_text || after.size() > before.size();
  }
  EXPECT_TRUE(flush_added_text);
}

// Endpoint rule 1 (1.2 s of silence, no speech needed) still fires in
// silence; the caller sees an endpoint with empty text.
TEST_F(AsrRuntimeStreaming, SilenceGivesNoTextAndNoSegments) {
  const std::vector<float> silence = testing::read_speech("silence_3s.wav");
  ASSERT_FALSE(silence.empty());
  for (std::size_t at = 0; at < silence.size(); at += testing::kBlock) {
    EXPECT_EQ(runtime_.feed_streaming(silence.data() + at, testing::kBlock, segments_), "");
  }
  EXPECT_EQ(runtime_.flush_streaming(segments_), "");
  EXPECT_TRUE(segments_.empty());
}

// A room's hiss, up to the -45 dBFS a voice-activity detector still calls
// silence, shows no words, as with a real recogniser.
TEST_F(AsrRuntimeStreaming, QuietHissGivesNoTextAndNoSegments) {
  for (const double dbfs : {-70.0, -60.0, -50.0, -45.0}) {
    SCOPED_TRACE(dbfs);
    const std::vector<float> noise = testing::noise_floor(4.0, dbfs, 7);
    for (std::size_t at = 0; at < noise.size(); at += testing::kBlock) {
      ASSERT_EQ(runtime_.feed_streaming(noise.data() + at, testing::kBlock, segments_), "") << "at " << at / kRate;
    }
  }
  EXPECT_EQ(runtime_.flush_streaming(segments_), "");
  EXPECT_TRUE(segments_.empty());
}

// Speech over a -60 dBFS floor ends its utterances where it does over
// digital silence, with the same words (hiss heard as speech would hold one
// utterance open to the end).
TEST_F(AsrRuntimeStreaming, SpeechOverANoiseFloorEndsItsUtterancesAsOverSilence) {
  auto utterances = [](AsrRuntime& runtime, const std::vector<float>& audio) {
    std::vector<std::string> texts;
    std::vector<VadSpeechSegment> segments;
    for (std::size_t at = 0; at < audio.size(); at += testing::kBlock) {
      bool endpoint = false;
      std::string text =
          runtime.feed_streaming(audio.data() + at, std::min(testing::kBlock, audio.size() - at), segments, &endpoint);
      if (endpoint) texts.push_back(std::move(text));
    }
    texts.push_back("flushed: " + runtime.flush_streaming(segments));
    return texts;
  };
  std::vector<float> noisy = speech_;
  const std::vector<float> floor = testing::noise_floor(noisy.size() / kRate + 1.0, -60.0, 5);
  for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] += floor[i];

  AsrRuntime clean_runtime;
  ASSERT_TRUE(clean_runtime.init(AsrRuntimeConfig{testing::standard_paths(), 2, {}, false, 0.55f, 20.0f}));
  const std::vector<std::string> clean = utterances(clean_runtime, speech_);
  ASSERT_EQ(clean.size(), 3u);
  EXPECT_EQ(utterances(runtime_, noisy), clean);
}

}  // namespace
}  // namespace captions
