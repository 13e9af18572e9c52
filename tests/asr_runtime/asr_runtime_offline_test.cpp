// Re-recognition, speaker embeddings and speaker turns through the real
// sherpa-onnx library and the generated models.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "support/fixtures.h"

namespace captions {
namespace {

// Compares direction only: 1 for the same direction, around 0 for unrelated ones. Length cancels
// out, which matters because the runtime's vectors are not normalised. An empty or all-zero vector
// gives 0/0, a NaN, and that fails the greater-than and the less-than checks alike.
double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  return dot / std::sqrt(na * nb);
}

// The models are loaded once and shared by all tests of this fixture, so a test must not shut the
// runtime down or load it with other settings.
class AsrRuntimeOffline : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime_ = new AsrRuntime();
    std::string error;
    // The outcome is stored because a failed expectation here does not by itself keep the tests
    // from running.
    loaded_ = runtime_->init(AsrRuntimeConfig{testing::standard_paths(), 2, {}, true, 0.55f, 20.0f}, &error);
    EXPECT_TRUE(loaded_) << error;
  }
  static void TearDownTestSuite() {
    delete runtime_;
    runtime_ = nullptr;
  }
  // A fatal failure in SetUp skips the test body, so no test runs against a runtime whose init
  // failed.
  void SetUp() override { ASSERT_TRUE(loaded_); }

  static AsrRuntime* runtime_;
  static bool loaded_;
};

AsrRuntime* AsrRuntimeOffline::runtime_ = nullptr;
bool AsrRuntimeOffline::loaded_ = false;

TEST_F(AsrRuntimeOffline, RefineGivesTheModelsTextForSpeechOnly) {
  const std::vector<float> speech = testing::read_speech("en_two_sentences.wav");
  // The second of the two sentences. The text is the same as for the first one, since the
  // generated model answers speech as such.
  const std::vector<float> sentence = testing::slice_seconds(speech, 4.9, 8.0);
  EXPECT_EQ(runtime_->refine_qwen06b(sentence.data(), sentence.size()), "hello world");

  const std::vector<float> silence = testing::read_speech("silence_3s.wav");
  EXPECT_EQ(runtime_->refine_qwen06b(silence.data(), silence.size()), "");
  // Length zero with a valid pointer, then a null pointer with a length: either one alone must be
  // enough for an empty answer.
  EXPECT_EQ(runtime_->refine_qwen06b(sentence.data(), 0), "");
  EXPECT_EQ(runtime_->refine_qwen06b(nullptr, 100), "");
}

TEST_F(AsrRuntimeOffline, EmbeddingsSeparateTwoVoices) {
  // two_voices_back_to_back.wav: en-us+m3 until 6.44 s, then en-us+f3.
  const std::vector<float> both = testing::read_speech("two_voices_back_to_back.wav");
  // The slices stop at 6.4 s and start again at 6.5 s, which keeps the change at 6.44 s, and with
  // it the other voice, out of both.
  const std::vector<float> m3 = testing::slice_seconds(both, 0.5, 6.4);
  const std::vector<float> f3 = testing::slice_seconds(both, 6.5, 12.4);
  const std::vector<float> m3_other = testing::read_speech("m3_other_sentence.wav");
  const std::vector<float> f3_other = testing::read_speech("f3_other_sentence.wav");

  // Needs no capture, as runtime_ is static. It uses EXPECT because ASSERT does not compile in a
  // function that returns a value.
  const auto embed = [](const std::vector<float>& audio) {
    std::vector<float> e = runtime_->extract_speaker_embedding(audio.data(), audio.size());
    EXPECT_FALSE(e.empty());
    return e;
  };
  const std::vector<float> e_m3 = embed(m3), e_m3_other = embed(m3_other);
  const std::vector<float> e_f3 = embed(f3), e_f3_other = embed(f3_other);
  EXPECT_EQ(e_m3.size(), e_f3.size());

  // The same voice is compared across different sentences, so the likeness has to come from the
  // speaker and not from the words. The gap between 0.6 and 0.3 leaves room for small numeric
  // differences.
  EXPECT_GT(cosine(e_m3, e_m3_other), 0.6);
  EXPECT_GT(cosine(e_f3, e_f3_other), 0.6);
  EXPECT_LT(cosine(e_m3, e_f3), 0.3);
  EXPECT_LT(cosine(e_m3_other, e_f3_other), 0.3);

  // Not normalised here: the model's own vector.
  double norm = 0;
  for (float v : e_m3) norm += v * v;
  // The length must differ from 1 by more than 0.001. If the runtime began to normalise, this
  // would fail while the cosines above stayed the same.
  EXPECT_GT(std::abs(std::sqrt(norm) - 1.0), 1e-3);

  EXPECT_TRUE(runtime_->extract_speaker_embedding(m3.data(), 0).empty());
  EXPECT_TRUE(runtime_->extract_speaker_embedding(nullptr, m3.size()).empty());
}

TEST_F(AsrRuntimeOffline, SegmentationFindsTheTurnBetweenTwoVoices) {
  const std::vector<float> both = testing::read_speech("two_voices_back_to_back.wav");
  const std::vector<DiarizationTurn> turns = runtime_->segment_speakers(both.data(), both.size());
  // Also guards front() and back() below, which must not be called on an empty list.
  ASSERT_GE(turns.size(), 2u);

  // Only the starts have to be in order. A turn may begin before the previous one has ended.
  for (std::size_t i = 1; i < turns.size(); ++i) EXPECT_LE(turns[i - 1].start, turns[i].start);
  for (const DiarizationTurn& t : turns) EXPECT_LT(t.start, t.end);
  EXPECT_NE(turns.front().speaker, turns.back().speaker);
  EXPECT_NEAR(turns.front().start, 0.5, 0.3);
  EXPECT_NEAR(turns.back().end, 12.42, 0.3);

  // The first change of speaker is where the voice changes.
  std::size_t change = 1;
  while (change < turns.size() && turns[change].speaker == turns[0].speaker) ++change;
  // With speakers 0, 0, 1 the loop stops at 2. If the speaker never changes it runs to the end of
  // the list, and this check prevents the read past it.
  ASSERT_LT(change, turns.size());
  EXPECT_NEAR(turns[change].start, 6.44, 0.5);
}

TEST_F(AsrRuntimeOffline, SegmentationKeepsOneVoiceTogether) {
  const std::vector<float> speech = testing::read_speech("en_two_sentences.wav");
  const std::vector<DiarizationTurn> turns =
      runtime_->segment_speakers(speech.data(), speech.size());
  // One turn for each sentence: the pause splits them, but both must carry the same speaker
  // number.
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].speaker, turns[1].speaker);
  EXPECT_NEAR(turns[0].start, 1.00, 0.3);
  EXPECT_NEAR(turns[1].end, 7.76, 0.3);

  EXPECT_TRUE(runtime_->segment_speakers(speech.data(), 0).empty());
  EXPECT_TRUE(runtime_->segment_speakers(nullptr, speech.size()).empty());
  // Valid audio without speech gives no turns, just like the empty and null inputs above.
  const std::vector<float> silence = testing::read_speech("silence_3s.wav");
  EXPECT_TRUE(runtime_->segment_speakers(silence.data(), silence.size()).empty());
}

// The pipeline feeds the stream on its audio thread while its worker
// re-recognises and embeds finished utterances: both groups on one runtime.
TEST(AsrRuntimeConcurrency, StreamingAndWorkerOperationsRunTogether) {
  AsrRuntime runtime;
  ASSERT_TRUE(runtime.init(AsrRuntimeConfig{testing::standard_paths(), 2, {}, true, 0.55f, 20.0f}, nullptr));
  const std::vector<float> speech = testing::read_speech("en_two_sentences.wav");
  const std::vector<float> sentence = testing::slice_seconds(speech, 0.8, 4.0);
  const std::vector<float> voice = testing::read_speech("m3_other_sentence.wav");

  // Both lists are filled by the audio thread alone and read after the join, so they need no lock.
  std::vector<std::string> finals;
  std::vector<VadSpeechSegment> segments;
  std::thread audio([&] {
    for (std::size_t at = 0; at < speech.size(); at += testing::kBlock) {
      bool endpoint = false;
      std::string text = runtime.feed_streaming(
          speech.data() + at, std::min(testing::kBlock, speech.size() - at), segments, &endpoint);
      if (endpoint) finals.push_back(text);
      // The answer is not used. The call is there so that this query also runs while the other
      // thread is busy.
      runtime.speech_active();
    }
  });
  std::vector<std::string> refined;
  std::vector<std::size_t> embedding_sizes;
  // This thread plays the worker. Three rounds make it likely that its calls overlap with the
  // streaming ones.
  for (int i = 0; i < 3; ++i) {
    refined.push_back(runtime.refine_qwen06b(sentence.data(), sentence.size()));
    embedding_sizes.push_back(runtime.extract_speaker_embedding(voice.data(), voice.size()).size());
    runtime.segment_speakers(sentence.data(), sentence.size());
  }
  // Must come before the checks, which read what the audio thread wrote.
  audio.join();

  // Two sentences give two endpoints and two VAD segments, the same as without a second thread at
  // work.
  EXPECT_EQ(finals.size(), 2u);
  EXPECT_EQ(segments.size(), 2u);
  for (const std::string& text : refined) EXPECT_EQ(text, "hello world");
  for (std::size_t n : embedding_sizes) EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace captions
