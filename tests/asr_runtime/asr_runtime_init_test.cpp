// Loading the generated models through the real sherpa-onnx library.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "support/fixtures.h"
#include "common/thread_count.h"

namespace captions {
namespace {

using testing::ModelsCopy;
using testing::standard_paths;

const std::vector<std::string> kHotwords = {"Tallowin", "Kubernetes"};

// The usual set-up for these tests: both recognisers, two threads and no hotwords unless given.
// The error pointer is handed on as it is, so null is allowed.
bool init_standard(AsrRuntime& runtime, const AsrPaths& paths, std::string* error,
                   const std::vector<std::string>& hotwords = {}, int threads = 2) {
  return runtime.init(AsrRuntimeConfig{paths, threads, hotwords, /*load_qwen06b=*/true, 0.55f, 20.0f}, error);
}

// What a runtime without models answers.
void expect_nothing_loaded(AsrRuntime& runtime) {
  EXPECT_FALSE(runtime.has_qwen06b());
  EXPECT_FALSE(runtime.has_speaker_embedding());
  EXPECT_FALSE(runtime.has_speaker_segmentation());
  // Without a VAD the answer is true, while a loaded but idle runtime says false. Other tests here
  // use that difference to tell whether the VAD is loaded.
  EXPECT_TRUE(runtime.speech_active());
  // One second at 16 kHz, and not silent, so the empty answers below come from the missing models
  // and not from empty or quiet input.
  const std::vector<float> audio(16000, 0.1f);
  std::vector<VadSpeechSegment> segments;
  // Starts as true to show that the call writes false even when it has nothing to decode with.
  bool endpoint = true;
  EXPECT_EQ(runtime.feed_streaming(audio.data(), audio.size(), segments, &endpoint), "");
  EXPECT_FALSE(endpoint);
  EXPECT_EQ(runtime.pending_vad_sample_count(), 0u);
  EXPECT_EQ(runtime.flush_streaming(segments), "");
  EXPECT_TRUE(segments.empty());
  EXPECT_EQ(runtime.refine_qwen06b(audio.data(), audio.size()), "");
  EXPECT_TRUE(runtime.extract_speaker_embedding(audio.data(), audio.size()).empty());
  EXPECT_TRUE(runtime.segment_speakers(audio.data(), audio.size()).empty());
}

TEST(AsrRuntimeInit, NeverInitialisedRuntimeIsEmpty) {
  AsrRuntime runtime;
  // The default before any init, and the same count that a request below one leads to.
  EXPECT_EQ(runtime.thread_count(), 4);
  expect_nothing_loaded(runtime);
  runtime.shutdown();
  // A second shutdown must do no harm, just as the first one does none on a runtime that was never
  // loaded.
  runtime.shutdown();
}

TEST(AsrRuntimeInit, LoadsEveryModelOfTheStandardTier) {
  // Stops with a hint on how to make the models, before a missing directory shows up as a less
  // obvious load error.
  ASSERT_TRUE(std::filesystem::is_directory(testing::models_dir()))
      << "generate the fixtures first (tools/fixtures/generate-all.sh)";
  AsrRuntime runtime;
  std::string error = "untouched";
  ASSERT_TRUE(init_standard(runtime, standard_paths(), &error)) << error;
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(runtime.has_qwen06b());
  EXPECT_TRUE(runtime.has_speaker_embedding());
  EXPECT_TRUE(runtime.has_speaker_segmentation());
  // False means the VAD is loaded and has heard nothing yet.
  EXPECT_FALSE(runtime.speech_active());
  EXPECT_EQ(runtime.streaming_decoding_method(), "greedy_search");

  // Shut down, the runtime answers as if never loaded, and loads again.
  runtime.shutdown();
  expect_nothing_loaded(runtime);
  // The same object is used again, so shutdown must leave nothing behind that would block a second
  // init.
  EXPECT_TRUE(init_standard(runtime, standard_paths(), &error));
  EXPECT_TRUE(runtime.has_qwen06b());
}

TEST(AsrRuntimeInit, EachMissingRequiredFileFailsWithItsMessage) {
  struct Case {
    const char* removed;
    const char* message_prefix;
    const char* message_dir;  // appended to the prefix, relative to the copy
  };
  // The message names the VAD file itself, but for the recognisers it names the directory.
  // Removing "x-asr-480ms/tokens.txt", for example, must give "incomplete X-ASR-480ms model files
  // in " followed by the path of x-asr-480ms in the copy.
  const Case cases[] = {
      {"silero_vad_v5.onnx", "missing VAD model: ", "silero_vad_v5.onnx"},
      {"x-asr-480ms/tokens.txt", "incomplete X-ASR-480ms model files in ", "x-asr-480ms"},
      {"x-asr-480ms/encoder.int8.onnx", "incomplete X-ASR-480ms model files in ", "x-asr-480ms"},
      {"x-asr-480ms/joiner.int8.onnx", "incomplete X-ASR-480ms model files in ", "x-asr-480ms"},
      {"qwen3-asr-0.6b/tokenizer", "incomplete Qwen3-ASR-0.6B model files in ", "qwen3-asr-0.6b"},
      {"qwen3-asr-0.6b/decoder.int8.onnx", "incomplete Qwen3-ASR-0.6B model files in ",
       "qwen3-asr-0.6b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed);
    // A new copy for each case, so that exactly one entry is absent and the shared models stay
    // whole.
    ModelsCopy models;
    models.remove(c.removed);
    AsrRuntime runtime;
    // A runtime that was running before: a failed init leaves it shut down.
    ASSERT_TRUE(init_standard(runtime, standard_paths(testing::models_dir()), nullptr));
    std::string error;
    EXPECT_FALSE(init_standard(runtime, standard_paths(models.dir()), &error));
    EXPECT_EQ(error, std::string(c.message_prefix) + models.path(c.message_dir));
    // The models loaded by the earlier successful init must be gone too. A half-replaced runtime
    // would answer some of these calls.
    expect_nothing_loaded(runtime);
    // The same failure without an error string: the message is dropped and the result is still
    // false.
    EXPECT_FALSE(init_standard(runtime, standard_paths(models.dir()), nullptr));
  }
}

TEST(AsrRuntimeInit, OfflineRecogniserOnlyWhenAskedFor) {
  ModelsCopy models;
  // The whole directory is gone, yet init succeeds below, because these files matter only when
  // load_qwen06b is set.
  models.remove("qwen3-asr-0.6b");
  AsrRuntime runtime;
  std::string error;
  ASSERT_TRUE(runtime.init(AsrRuntimeConfig{standard_paths(models.dir()), 2, {}, /*load_qwen06b=*/false, 1.2f,
                           300.0f}, &error))
      << error;
  EXPECT_FALSE(runtime.has_qwen06b());
  EXPECT_TRUE(runtime.has_speaker_embedding());

  // Asking later fails the same way and leaves the rest loaded.
  EXPECT_FALSE(runtime.update_qwen06b_hotwords(kHotwords, &error));
  EXPECT_EQ(error, "incomplete Qwen3-ASR-0.6B model files in " + models.path("qwen3-asr-0.6b"));
  EXPECT_TRUE(runtime.has_speaker_embedding());
  // False here shows that the VAD survived the failed update, since a runtime without one answers
  // true.
  EXPECT_FALSE(runtime.speech_active());
}

TEST(AsrRuntimeInit, OfflineRecogniserIsRebuiltWithNewHotwords) {
  AsrRuntime runtime;
  ASSERT_TRUE(init_standard(runtime, standard_paths(), nullptr));
  std::string error = "untouched";
  EXPECT_TRUE(runtime.update_qwen06b_hotwords(kHotwords, &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(runtime.has_qwen06b());
  const std::vector<float> speech = testing::read_speech("en_two_sentences.wav");
  const std::vector<float> first = testing::slice_seconds(speech, 0.8, 4.0);
  // Checks that the rebuilt recogniser really decodes, and not merely that it exists. The
  // generated model gives "hello world" for real speech, whatever was said.
  EXPECT_EQ(runtime.refine_qwen06b(first.data(), first.size()), "hello world");
}

// Without "bpe.vocab" hotwords cannot be tokenised: greedy search. Beam search
// shows in the output too: it restarts the word cycle of the generated model
// after an endpoint, where greedy search continues it.
TEST(AsrRuntimeInit, HotwordsSwitchToBeamSearchOnlyWithBpeVocab) {
  ModelsCopy without_bpe;
  without_bpe.remove("x-asr-480ms/bpe.vocab");
  struct Case {
    const char* name;
    std::string dir;
    std::vector<std::string> hotwords;
    const char* method;
    const char* second_utterance_starts_with;
  };
  // The last column makes the search method audible. Greedy search goes on with "foxtrot" in the
  // second utterance, where the first one left off, while beam search starts again at "alpha".
  // Both hotwords and bpe.vocab are needed for the latter.
  const Case cases[] = {
      {"hotwords with bpe.vocab", testing::models_dir(), kHotwords, "modified_beam_search", "alpha"},
      {"hotwords without bpe.vocab", without_bpe.dir(), kHotwords, "greedy_search", "foxtrot"},
      {"no hotwords", testing::models_dir(), {}, "greedy_search", "foxtrot"},
      // Sanitised to nothing: the buffer is empty.
      {"hotwords that sanitise away", testing::models_dir(), {"42", "x", "(7)"}, "greedy_search",
       "foxtrot"},
  };
  const std::vector<float> speech = testing::read_speech("en_two_sentences.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsrRuntime runtime;
    std::string error;
    ASSERT_TRUE(init_standard(runtime, standard_paths(c.dir), &error, c.hotwords)) << error;
    EXPECT_EQ(runtime.streaming_decoding_method(), c.method);

    std::vector<VadSpeechSegment> segments;
    // Begins with one open entry. The text of each block replaces the one before it, and an
    // endpoint closes the entry by adding a new empty one, so utterances[1] holds the last text of
    // the second utterance.
    std::vector<std::string> utterances(1);
    for (std::size_t at = 0; at < speech.size(); at += testing::kBlock) {
      bool endpoint = false;
      utterances.back() = runtime.feed_streaming(
          speech.data() + at, std::min(testing::kBlock, speech.size() - at), segments, &endpoint);
      if (endpoint) utterances.emplace_back();
    }
    ASSERT_GE(utterances.size(), 2u);
    // rfind with position 0 can match only at the very start, so this is a "starts with" test.
    EXPECT_EQ(utterances[1].rfind(c.second_utterance_starts_with, 0), 0u) << utterances[1];
  }
}

TEST(AsrRuntimeInit, ThreadCountsBelowOneMeanFourAndLargeOnesAreClamped) {
  struct Case {
    int given;
    int used;
  };
  // Before the clamp, the largest count made onnxruntime throw out of the
  // create call (the engine aborted) and 1000 took most of a minute.
  const int most = max_usable_thread_count();
  // Zero and negative counts mean 4, small ones are kept, and 1000 and the largest int both come
  // down to the same maximum.
  for (const Case c : {Case{0, 4}, Case{-1, 4}, Case{-3, 4}, Case{1, 1}, Case{2, 2},
                       Case{1000, most}, Case{std::numeric_limits<int>::max(), most}}) {
    AsrRuntime runtime;
    ASSERT_TRUE(init_standard(runtime, standard_paths(), nullptr, {}, c.given));
    EXPECT_EQ(runtime.thread_count(), c.used) << c.given;
    // Kept across shutdown.
    runtime.shutdown();
    EXPECT_EQ(runtime.thread_count(), c.used);
  }
}

// Hotwords the streaming recogniser cannot spell with its tokens are left
// out before it sees them: it would complain about each on standard error
// (where the engine writes nothing), and a word such as ":baz" it would
// take for a score and fail on.
TEST(AsrRuntimeInit, HotwordsTheRecogniserCannotEncodeAreLeftOutQuietly) {
  // "Tallowin" is the one word meant to survive. The accented entry is split into several literals
  // because a hex escape swallows every hex digit after it: written in one piece, the "c" after
  // \xAF would become part of the number.
  const std::vector<std::string> hotwords = {
      "Tallowin",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",  // CJK characters that are not tokens
      "<unk>",
      "\xC3\x9C" "n\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9",  // accented letters
      "emoji \xF0\x9F\x98\x80",
      "'quote'",
      "bar :baz",
      "#x",
      "bad\xFF\xFE utf",
      "\xC2\xA0nbsp"};
  AsrRuntime runtime;
  std::string error;
  ::testing::internal::CaptureStderr();
  // The result is kept and asserted after the capture has ended. A failing ASSERT returns at once
  // and would leave standard error captured for the tests that follow.
  const bool loaded = init_standard(runtime, standard_paths(), &error, hotwords);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded) << error;
  EXPECT_EQ(said, "");
  // An empty list would have led to greedy search, so the method proves that the filter did not
  // throw everything away.
  EXPECT_EQ(runtime.streaming_decoding_method(), "modified_beam_search") << "\"Tallowin\" stays";
}

TEST(AsrRuntimeInit, SpeakerModelsAreOptional) {
  struct Case {
    const char* name;
    bool drop_embedding;
    bool drop_segmentation;
    bool blank_paths;
    bool has_embedding;
    bool has_segmentation;
  };
  // Segmentation depends on the embedding model: without it, has_segmentation is false even though
  // the segmentation file is there. The reverse does not hold. An empty path counts as a missing
  // file and is no error.
  const Case cases[] = {
      {"embedding model missing", true, false, false, false, false},
      {"segmentation model missing", false, true, false, true, false},
      {"both paths empty", false, false, true, false, false},
  };
  const std::vector<float> speech = testing::read_speech("two_voices_back_to_back.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelsCopy models;
    AsrPaths paths = standard_paths(models.dir());
    if (c.drop_embedding) std::filesystem::remove(paths.speaker_embedding_model_path);
    if (c.drop_segmentation) std::filesystem::remove(paths.segmentation_model_path);
    if (c.blank_paths) paths.speaker_embedding_model_path = paths.segmentation_model_path = "";
    AsrRuntime runtime;
    std::string error;
    ASSERT_TRUE(init_standard(runtime, paths, &error)) << error;
    EXPECT_EQ(runtime.has_speaker_embedding(), c.has_embedding);
    EXPECT_EQ(runtime.has_speaker_segmentation(), c.has_segmentation);
    // The recording holds real speech, so an empty vector can only be put down to the missing
    // model.
    EXPECT_EQ(runtime.extract_speaker_embedding(speech.data(), speech.size()).empty(),
              !c.has_embedding);
    // None of the three cases has segmentation, so no turns are expected in any of them, not even
    // where embeddings work.
    EXPECT_TRUE(runtime.segment_speakers(speech.data(), speech.size()).empty());
  }
}

}  // namespace
}  // namespace captions
