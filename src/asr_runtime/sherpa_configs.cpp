/*
 * Fills the C records from which sherpa-onnx creates the voice detector, both recognisers and the
 * speaker models, and compares the loaded library's version with the expected one. Fields a
 * builder leaves alone stay zero or null. Model paths and hotwords are passed as borrowed
 * pointers, so the caller's strings have to live on after the builder returns.
 */
#include "asr_runtime/sherpa_configs.h"

#include <algorithm>
#include <cstring>

namespace captions {
namespace {

// Only an upper bound: 8 becomes 2, while 1 stays 1.
int speaker_model_threads(int threads) { return std::min(threads, 2); }

}  // namespace

bool sherpa_version_supported(const char* version, std::string* error) {
  // The match is exact, because another release may lay out its records differently and would then
  // read fields at the wrong offsets. A null version is refused too.
  if (version != nullptr && std::strcmp(version, kSherpaOnnxVersion) == 0) return true;
  if (error != nullptr) {
    *error = std::string("sherpa-onnx ") + kSherpaOnnxVersion + " is required, but the loaded library is " +
             (version != nullptr ? version : "of unknown version");
  }
  return false;
}

SherpaOnnxVadModelConfig make_vad_config(const std::string& model_path) {
  SherpaOnnxVadModelConfig c{};
  // Passing a string literal would create a temporary std::string and leave this pointer dangling
  // once the caller's statement ends.
  c.silero_vad.model = model_path.c_str();
  c.silero_vad.threshold = 0.5f;
  c.silero_vad.min_silence_duration = 0.4f;
  c.silero_vad.min_speech_duration = 0.25f;
  // Counted in samples, unlike the durations around it, which are in seconds.
  c.silero_vad.window_size = 512;
  c.silero_vad.max_speech_duration = 5.5f;
  c.sample_rate = kSampleRate;
  c.num_threads = 1;
  c.provider = "cpu";
  c.debug = 0;
  return c;
}

SherpaOnnxOnlineRecognizerConfig make_online_recognizer_config(const XasrModelFiles& files,
                                                               const std::string& hotwords_buf,
                                                               float rule2_trailing_silence_s,
                                                               float rule3_utterance_length_s) {
  SherpaOnnxOnlineRecognizerConfig c{};
  c.feat_config.sample_rate = kSampleRate;
  c.feat_config.feature_dim = 80;
  c.model_config.transducer.encoder = files.encoder.c_str();
  c.model_config.transducer.decoder = files.decoder.c_str();
  c.model_config.transducer.joiner = files.joiner.c_str();
  c.model_config.tokens = files.tokens.c_str();
  // Drafts need only one core; the offline recogniser gets the rest.
  c.model_config.num_threads = 1;
  c.model_config.provider = "cpu";
  c.enable_endpoint = 1;
  // Rule 1 can end an utterance without words, rule 2 needs some decoded text, and rule 3 goes by
  // length alone. RecognizerSchedule predicts wordless endpoints from rules 1 and 3, so it has to
  // be given the same two values as this record.
  c.rule1_min_trailing_silence = kRule1TrailingSilenceS;
  c.rule2_min_trailing_silence = rule2_trailing_silence_s;
  c.rule3_min_utterance_length = rule3_utterance_length_s;
  // Returning here leaves the hotword and BPE fields zeroed.
  if (hotwords_buf.empty()) {
    c.decoding_method = "greedy_search";
    return c;
  }
  // Hotwords bias only beam search, and the phrases are tokenised with the
  // BPE vocabulary.
  c.decoding_method = "modified_beam_search";
  c.model_config.modeling_unit = "cjkchar+bpe";
  c.model_config.bpe_vocab = files.bpe_vocab.c_str();
  c.max_active_paths = 4;
  c.hotwords_score = 1.5f;
  c.hotwords_buf = hotwords_buf.c_str();
  // Length in bytes, not phrases or characters, without the terminating null.
  c.hotwords_buf_size = static_cast<int32_t>(hotwords_buf.size());
  return c;
}

SherpaOnnxOfflineRecognizerConfig make_qwen3_asr_config(const Qwen3AsrModelFiles& files,
                                                        const std::string& hotwords_csv,
                                                        int threads) {
  SherpaOnnxOfflineRecognizerConfig c{};
  c.feat_config.sample_rate = kSampleRate;
  c.feat_config.feature_dim = 80;
  c.model_config.num_threads = threads;
  c.model_config.provider = "cpu";
  c.decoding_method = "greedy_search";
  SherpaOnnxOfflineQwen3ASRModelConfig& q = c.model_config.qwen3_asr;
  q.conv_frontend = files.conv_frontend.c_str();
  q.encoder = files.encoder.c_str();
  q.decoder = files.decoder.c_str();
  q.tokenizer = files.tokenizer.c_str();
  q.max_total_len = 1536;
  q.max_new_tokens = 256;
  // Dividing by so small a temperature turns a score gap of 0.001 into 1000, so the best token
  // practically always wins.
  q.temperature = 0.000001f;  // effectively greedy
  q.top_p = 0.8f;
  q.seed = 42;
  q.hotwords = hotwords_csv.empty() ? nullptr : hotwords_csv.c_str();
  return c;
}

SherpaOnnxSpeakerEmbeddingExtractorConfig make_speaker_embedding_config(
    const std::string& model_path, int threads) {
  SherpaOnnxSpeakerEmbeddingExtractorConfig c{};
  c.model = model_path.c_str();
  c.num_threads = speaker_model_threads(threads);
  c.debug = 0;
  c.provider = "cpu";
  return c;
}

SherpaOnnxOfflineSpeakerDiarizationConfig make_diarization_config(
    const std::string& segmentation_model_path, const std::string& embedding_model_path,
    int threads) {
  SherpaOnnxOfflineSpeakerDiarizationConfig c{};
  c.segmentation.pyannote.model = segmentation_model_path.c_str();
  c.segmentation.num_threads = speaker_model_threads(threads);
  c.segmentation.debug = 0;
  c.segmentation.provider = "cpu";
  // The nested record is copied, but its model pointer still refers to embedding_model_path, so
  // both path strings must outlive the result. The thread cap applies to each model separately.
  c.embedding = make_speaker_embedding_config(embedding_model_path, threads);
  c.clustering.num_clusters = -1;  // let the threshold decide how many speakers
  // Raising this merges voices more readily and gives fewer speakers; lowering it splits them.
  c.clustering.threshold = 0.55f;
  c.min_duration_on = 0.4f;    // shorter turns are dropped
  c.min_duration_off = 0.15f;  // shorter gaps within one speaker are merged
  return c;
}

}  // namespace captions
