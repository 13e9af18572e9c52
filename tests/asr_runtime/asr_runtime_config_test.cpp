// The configuration records as the sherpa-onnx library itself reads them.
// With debug = 1 every create call prints the configuration it parsed before
// validating it; the paths here do not exist, so nothing is loaded. A field
// declared at the wrong offset shows up as a wrong value in that printout.
#include "asr_runtime/sherpa_configs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace captions {
namespace {

// Runs any callable and hands back what was written to standard error meanwhile, library output
// included, because gtest redirects the stream itself. The capture has to start before create()
// and end after it. Captures cannot be nested, so a callable passed here must not start one of its
// own.
template <typename Create>
std::string printout_of(Create create) {
  ::testing::internal::CaptureStderr();
  create();
  return ::testing::internal::GetCapturedStderr();
}

// A plain substring search, so the order of the parts does not matter, and each part not found is
// reported separately with the whole printout. Many parts carry the comma or bracket that follows
// the value: "window_size=512," does not match a printed 5120, which "window_size=512" would.
void expect_contains_all(const std::string& text, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing " << part << " in\n" << text;
  }
}

// The comparison is exact. Moving to another release means changing this literal and those in the
// next test, and checking the layouts below against the new library.
TEST(SherpaLibrary, IsTheDeclaredRelease) {
  EXPECT_STREQ(SherpaOnnxGetVersionStr(), "1.13.4");
}

TEST(SherpaLibrary, OtherReleasesAreRefused) {
  std::string error = "untouched";
  EXPECT_TRUE(sherpa_version_supported("1.13.4", &error));
  // Success must not write to the error string. The marker text would reveal even a clearing.
  EXPECT_EQ(error, "untouched");
  // "1.13.40" begins with the supported version and "1.13" is the beginning of it, so a prefix
  // comparison in either direction would let one of them through. The empty string stands for a
  // library that reports nothing.
  for (const char* other : {"2.0.3", "1.13.40", "1.13", ""}) {
    EXPECT_FALSE(sherpa_version_supported(other, &error)) << other;
    EXPECT_NE(error.find("1.13.4"), std::string::npos);
    // The message has to name both versions, the wanted one and the one found. For the empty
    // version this looks for just "library is ".
    EXPECT_NE(error.find(std::string("library is ") + other), std::string::npos) << error;
  }
  // A null version is refused like a wrong one, and the caller may pass no error string at all.
  EXPECT_FALSE(sherpa_version_supported(nullptr, &error));
  EXPECT_FALSE(sherpa_version_supported(nullptr, nullptr));
}

TEST(SherpaConfigLayout, Vad) {
  // The C record can hold no more than a pointer to characters, so the path is a named string that
  // lives until after the create call.
  const std::string model = "/nonexistent/vad-marker.onnx";
  SherpaOnnxVadModelConfig config = make_vad_config(model);
  config.debug = 1;
  const std::string out = printout_of([&] {
    // Null is the expected answer, as the model file does not exist. The printout is still
    // complete because it comes before that check.
    EXPECT_EQ(SherpaOnnxCreateVoiceActivityDetector(&config, kVadBufferSeconds), nullptr);
  });
  // The marker path has to appear under silero_vad while ten_vad shows an empty model. Had the
  // path landed in the neighbouring record, both parts would be missing.
  expect_contains_all(out, {"silero_vad=SileroVadModelConfig(model=\"" + model + "\"",
                            "threshold=0.5,", "min_silence_duration=0.4,",
                            "min_speech_duration=0.25,", "max_speech_duration=5.5,",
                            "window_size=512,", "ten_vad=TenVadModelConfig(model=\"\"",
                            "sample_rate=16000,", "num_threads=1,", "provider=\"cpu\""});
}

TEST(SherpaConfigLayout, StreamingRecognizerWithHotwords) {
  const XasrModelFiles files = xasr_model_files("/nonexistent/xasr-marker");
  const std::string hotwords = "Tallowin\n";
  // The two numbers can be followed into the printout: 0.55 becomes the trailing silence of rule2,
  // and 20 the minimum utterance length of the last rule. Rule1 keeps its own 1.2.
  SherpaOnnxOnlineRecognizerConfig config =
      make_online_recognizer_config(files, hotwords, 0.55f, 20.0f);
  config.model_config.debug = 1;
  const std::string out = printout_of(
      [&] { EXPECT_EQ(SherpaOnnxCreateOnlineRecognizer(&config), nullptr); });
  // Having hotwords selects modified_beam_search and fills in bpe_vocab. hotwords_file stays empty
  // even so, since the words are passed as text and not as a file.
  expect_contains_all(
      out, {"sampling_rate=16000, feature_dim=80",
            "encoder=\"/nonexistent/xasr-marker/encoder.int8.onnx\"",
            "decoder=\"/nonexistent/xasr-marker/decoder.onnx\"",
            "joiner=\"/nonexistent/xasr-marker/joiner.int8.onnx\"",
            "tokens=\"/nonexistent/xasr-marker/tokens.txt\", num_threads=1,",
            "provider=\"cpu\"", "modeling_unit=\"cjkchar+bpe\"",
            "bpe_vocab=\"/nonexistent/xasr-marker/bpe.vocab\"",
            "rule1=EndpointRule(must_contain_nonsilence=False, min_trailing_silence=1.2,",
            "rule2=EndpointRule(must_contain_nonsilence=True, min_trailing_silence=0.55,",
            "min_trailing_silence=0, min_utterance_length=20)", "enable_endpoint=True",
            "max_active_paths=4", "hotwords_score=1.5", "hotwords_file=\"\"",
            "decoding_method=\"modified_beam_search\"", "blank_penalty=0"});
}

TEST(SherpaConfigLayout, StreamingRecognizerWithoutHotwords) {
  const XasrModelFiles files = xasr_model_files("/nonexistent/xasr-marker");
  // An empty hotword string turns both choices round: greedy search, and no bpe_vocab although the
  // same model directory is given. The limits differ from the test above, so fixed values in the
  // builder would show.
  SherpaOnnxOnlineRecognizerConfig config = make_online_recognizer_config(files, "", 1.2f, 300.0f);
  config.model_config.debug = 1;
  const std::string out = printout_of(
      [&] { EXPECT_EQ(SherpaOnnxCreateOnlineRecognizer(&config), nullptr); });
  expect_contains_all(out, {"decoding_method=\"greedy_search\"", "bpe_vocab=\"\"",
                            "min_trailing_silence=1.2, min_utterance_length=0)",
                            "min_utterance_length=300)"});
}

TEST(SherpaConfigLayout, Qwen3AsrRecognizer) {
  const Qwen3AsrModelFiles files = qwen3_asr_model_files("/nonexistent/qwen-marker");
  const std::string hotwords = "Tallowin,Kubernetes";
  // The words are separated by commas here, where the streaming recogniser takes one per line. The
  // last argument, 3, comes back as num_threads=3.
  SherpaOnnxOfflineRecognizerConfig config = make_qwen3_asr_config(files, hotwords, 3);
  config.model_config.debug = 1;
  const std::string out = printout_of(
      [&] { EXPECT_EQ(SherpaOnnxCreateOfflineRecognizer(&config), nullptr); });
  // Neighbouring literals without a comma between them join into one string, so everything from
  // conv_frontend to seed=42 is a single part. Its fields must appear in exactly this order and
  // spacing.
  expect_contains_all(
      out, {"qwen3_asr=OfflineQwen3ASRModelConfig("
            "conv_frontend=\"/nonexistent/qwen-marker/conv_frontend.onnx\", "
            "encoder=\"/nonexistent/qwen-marker/encoder.int8.onnx\", "
            "decoder=\"/nonexistent/qwen-marker/decoder.int8.onnx\", "
            "tokenizer=\"/nonexistent/qwen-marker/tokenizer\", hotwords=\"Tallowin,Kubernetes\", "
            "max_total_len=1536, max_new_tokens=256, temperature=1e-06, top_p=0.8, seed=42)",
            "num_threads=3, debug=True, provider=\"cpu\"", "sampling_rate=16000, feature_dim=80",
            "decoding_method=\"greedy_search\""});

  // Without hotwords the field is a null pointer, not an empty string. This is read straight from
  // the record, with no create call.
  SherpaOnnxOfflineRecognizerConfig plain = make_qwen3_asr_config(files, "", 4);
  EXPECT_EQ(plain.model_config.qwen3_asr.hotwords, nullptr);
}

TEST(SherpaConfigLayout, SpeakerModels) {
  const std::string embedding = "/nonexistent/embedding-marker.onnx";
  const std::string segmentation = "/nonexistent/segmentation-marker.onnx";

  // The extractor does not get the full thread count: 4 is passed in and num_threads=2 is expected
  // below. With 1 passed to the diarization builder, both of its models show 1.
  SherpaOnnxSpeakerEmbeddingExtractorConfig extractor = make_speaker_embedding_config(embedding, 4);
  extractor.debug = 1;
  std::string out = printout_of(
      [&] { EXPECT_EQ(SherpaOnnxCreateSpeakerEmbeddingExtractor(&extractor), nullptr); });
  expect_contains_all(out, {"SpeakerEmbeddingExtractorConfig(model=\"" + embedding +
                            "\", num_threads=2, debug=True, provider=\"cpu\")"});

  SherpaOnnxOfflineSpeakerDiarizationConfig diarization =
      make_diarization_config(segmentation, embedding, 1);
  // Debug is switched on for the segmentation model alone. The embedding record nested in the same
  // configuration must therefore print debug=False, which tells the two flags apart.
  diarization.segmentation.debug = 1;
  out = printout_of(
      [&] { EXPECT_EQ(SherpaOnnxCreateOfflineSpeakerDiarization(&diarization), nullptr); });
  expect_contains_all(
      out, {"pyannote=OfflineSpeakerSegmentationPyannoteModelConfig(model=\"" + segmentation +
                "\"), num_threads=1, debug=True, provider=\"cpu\"",
            "embedding=SpeakerEmbeddingExtractorConfig(model=\"" + embedding +
                "\", num_threads=1, debug=False, provider=\"cpu\")",
            "clustering=FastClusteringConfig(num_clusters=-1, threshold=0.55)",
            "min_duration_on=0.4, min_duration_off=0.15"});
}

}  // namespace
}  // namespace captions
