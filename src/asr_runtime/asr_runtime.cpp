#include "asr_runtime/asr_runtime.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include "asr_runtime/asr_runtime_state.h"
#include "asr/hotwords.h"
#include "common/error_out.h"
#include "model_check/model_check_text_files.h"
#include "asr_runtime/model_threads.h"
#include "model_check/onnx_model_checks.h"
#include "asr_runtime/sherpa_configs.h"
#include "asr_runtime/sherpa_guard.h"
#include "common/thread_count.h"

namespace captions {
namespace {

// Any status other than "not found" (or unknowable) counts as present, so a
// broken entry is left for the library to report.
bool path_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec));
}

constexpr std::size_t kQwenHotwordLimit = 60;

// sherpa-onnx ends the process on some unusable model files instead of
// failing the create call, so each role's files are checked first.
bool model_files_usable(bool passed, const char* role, const std::string& why,
                        std::string* error) {
  if (!passed) set_error(error, std::string("invalid ") + role + " model file " + why);
  return passed;
}

}  // namespace

bool AsrRuntime::Impl::load_vad(std::string* error) {
  std::string why;
  if (check_models && !model_files_usable(check_silero_vad_model(paths.vad_model_path, &why),
                                          "Silero VAD", why, error)) {
    return false;
  }
  const SherpaOnnxVadModelConfig config = make_vad_config(paths.vad_model_path);
  vad.reset(without_exceptions(
      [&] { return SherpaOnnxCreateVoiceActivityDetector(&config, kVadBufferSeconds); }));
  if (!vad) {
    set_error(error, "failed to create Silero VAD");
    return false;
  }
  return true;
}

bool AsrRuntime::Impl::load_streaming_recognizer(const std::vector<std::string>& hotwords,
                                                 float rule2_trailing_silence_s,
                                                 float rule3_utterance_length_s,
                                                 std::string* error) {
  const XasrModelFiles files = xasr_model_files(paths.xasr_model_dir);
  if (!path_exists(files.encoder) || !path_exists(files.decoder) || !path_exists(files.joiner) ||
      !path_exists(files.tokens)) {
    set_error(error, "incomplete X-ASR-480ms model files in " + paths.xasr_model_dir);
    return false;
  }
  // Hotwords need the BPE vocabulary to be tokenised; without it they are
  // silently dropped and decoding stays greedy.
  std::string hotwords_buf = build_xasr_hotwords_buf(hotwords);
  if (!path_exists(files.bpe_vocab)) hotwords_buf.clear();
  // Phrases the recogniser cannot encode it would skip anyway, but with a
  // complaint on standard error.
  if (!hotwords_buf.empty()) {
    hotwords_buf = keep_encodable_xasr_hotwords(hotwords_buf,
                                                read_transducer_token_symbols(files.tokens));
  }
  std::string why;
  if (check_models &&
      !model_files_usable(check_streaming_transducer_model(files, !hotwords_buf.empty(), &why),
                          "X-ASR-480ms", why, error)) {
    return false;
  }

  const SherpaOnnxOnlineRecognizerConfig config = make_online_recognizer_config(
      files, hotwords_buf, rule2_trailing_silence_s, rule3_utterance_length_s);
  online_recognizer.reset(without_exceptions([&] { return SherpaOnnxCreateOnlineRecognizer(&config); }));
  if (!online_recognizer) {
    set_error(error, "failed to create X-ASR-480ms OnlineRecognizer");
    return false;
  }
  online_stream.reset(
      without_exceptions([&] { return SherpaOnnxCreateOnlineStream(online_recognizer.get()); }));
  if (!online_stream) {
    set_error(error, "failed to create X-ASR-480ms OnlineStream");
    return false;
  }
  decoding_method = config.decoding_method;
  const std::optional<RecognizerChunks> chunks = read_recognizer_chunks(files.encoder);
  fresh_schedule =
      chunks ? RecognizerSchedule(*chunks, kRule1TrailingSilenceS, rule3_utterance_length_s) : RecognizerSchedule();
  start_recognizer_schedule();
  return true;
}

bool AsrRuntime::Impl::load_qwen06b(const std::vector<std::string>& hotwords,
                                    std::string* error) {
  offline_recognizer.reset();
  const Qwen3AsrModelFiles files = qwen3_asr_model_files(paths.qwen06b_model_dir);
  if (!path_exists(files.conv_frontend) || !path_exists(files.encoder) ||
      !path_exists(files.decoder) || !path_exists(files.tokenizer)) {
    set_error(error, "incomplete Qwen3-ASR-0.6B model files in " + paths.qwen06b_model_dir);
    return false;
  }
  std::string why;
  if (check_models && !model_files_usable(check_qwen3_asr_model(files, &why), "Qwen3-ASR-0.6B",
                                          why, error)) {
    return false;
  }
  const std::string hotwords_csv = build_qwen_hotwords_csv(hotwords, kQwenHotwordLimit);
  const int model_threads = offline_recognizer_threads(threads, std::thread::hardware_concurrency());
  const SherpaOnnxOfflineRecognizerConfig config =
      make_qwen3_asr_config(files, hotwords_csv, model_threads);
  offline_recognizer.reset(
      without_exceptions([&] { return SherpaOnnxCreateOfflineRecognizer(&config); }));
  if (!offline_recognizer) {
    set_error(error, "failed to create Qwen3-ASR-0.6B OfflineRecognizer");
    return false;
  }
  return true;
}

// Speaker models are optional: a missing one, or one the library refuses,
// leaves the feature off. A file that is present but would bring the process
// down fails the start instead, so the host hears about it.
bool AsrRuntime::Impl::load_speaker_embedding(std::string* error) {
  const std::string& model = paths.speaker_embedding_model_path;
  if (model.empty() || !path_exists(model)) return true;
  std::string why;
  if (check_models && !model_files_usable(check_speaker_embedding_model(model, &why),
                                          "speaker embedding", why, error)) {
    return false;
  }
  const SherpaOnnxSpeakerEmbeddingExtractorConfig config =
      make_speaker_embedding_config(model, kSpeakerModelThreads);
  embedding_extractor.reset(
      without_exceptions([&] { return SherpaOnnxCreateSpeakerEmbeddingExtractor(&config); }));
  if (!embedding_extractor) return true;
  embedding_dim = without_exceptions(
      [&] { return SherpaOnnxSpeakerEmbeddingExtractorDim(embedding_extractor.get()); });
  if (embedding_dim < 1) {
    embedding_extractor.reset();
    embedding_dim = 0;
  }
  return true;
}

bool AsrRuntime::Impl::load_diarization(std::string* error) {
  const std::string& model = paths.segmentation_model_path;
  if (!embedding_extractor || model.empty() || !path_exists(model)) return true;
  std::string why;
  if (check_models && !model_files_usable(check_speaker_segmentation_model(model, &why),
                                          "speaker segmentation", why, error)) {
    return false;
  }
  const SherpaOnnxOfflineSpeakerDiarizationConfig config =
      make_diarization_config(model, paths.speaker_embedding_model_path, kSpeakerModelThreads);
  diarization.reset(
      without_exceptions([&] { return SherpaOnnxCreateOfflineSpeakerDiarization(&config); }));
  return true;
}

std::string loaded_sherpa_onnx_version() {
  const char* version = without_exceptions([] { return SherpaOnnxGetVersionStr(); });
  return version != nullptr ? version : "";
}

AsrRuntime::AsrRuntime() : impl_(std::make_unique<Impl>()) {}

AsrRuntime::~AsrRuntime() { shutdown(); }

bool AsrRuntime::init(const AsrRuntimeConfig& config, std::string* error) {
  shutdown();
  Impl& s = *impl_;
  s.paths = config.paths;
  s.threads = usable_thread_count(config.threads);
  const std::vector<std::string>& hotwords = config.hotwords;

  // The declared record layouts belong to one release; any other could read
  // the configuration wrongly, so refuse to load anything.
  if (!sherpa_version_supported(SherpaOnnxGetVersionStr(), error)) return false;

  if (!path_exists(s.paths.vad_model_path)) {
    set_error(error, "missing VAD model: " + s.paths.vad_model_path);
    return false;
  }
  const bool required_loaded =
      s.load_vad(error) &&
      s.load_streaming_recognizer(hotwords, config.rule2_trailing_silence_s,
                                  config.rule3_utterance_length_s, error) &&
      (!config.load_qwen06b || s.load_qwen06b(hotwords, error)) && s.load_speaker_embedding(error) &&
      s.load_diarization(error);
  if (!required_loaded) {
    shutdown();
    return false;
  }
  return true;
}

bool AsrRuntime::update_qwen06b_hotwords(const std::vector<std::string>& hotwords,
                                         std::string* error) {
  return impl_->load_qwen06b(hotwords, error);
}

void AsrRuntime::shutdown() {
  Impl& s = *impl_;
  s.diarization.reset();
  s.embedding_extractor.reset();
  s.embedding_dim = 0;
  s.online_stream.reset();
  s.online_recognizer.reset();
  s.offline_recognizer.reset();
  s.vad.reset();
  s.fresh_schedule = RecognizerSchedule();
  s.reset_stream_state();
  s.decoding_method.clear();
}

bool AsrRuntime::has_qwen06b() const { return impl_->offline_recognizer != nullptr; }

bool AsrRuntime::has_speaker_embedding() const {
  return impl_->embedding_extractor != nullptr && impl_->embedding_dim > 0;
}

bool AsrRuntime::has_speaker_segmentation() const { return impl_->diarization != nullptr; }

int AsrRuntime::thread_count() const { return impl_->threads; }

std::string AsrRuntime::streaming_decoding_method() const { return impl_->decoding_method; }

std::size_t AsrRuntime::pending_vad_sample_count() const {
  return impl_->pending_vad_samples.size();
}

AsrRuntime::SpeakerModelRuns AsrRuntime::speaker_model_runs() const {
  return {impl_->embeddings_run.load(), impl_->segmentations_run.load()};
}

}  // namespace captions

// Sanitizer suppressions for any sanitized build that links the runtime; they
// cover only what happens inside onnxruntime, which is not instrumented.
#if defined(__SANITIZE_ADDRESS__)
// onnxruntime's cpuinfo keeps two small one-time allocations for the life of
// the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:cpuinfo_x86_linux_init\n"; }
// The leak checker would list the suppressions it used on standard error at
// every exit, where the engine writes nothing: a real leak is still
// reported (and fails the run).
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
#if defined(__SANITIZE_THREAD__)
// onnxruntime's intra-op thread pool hands work over through atomics that
// ThreadSanitizer cannot see, so its own allocations look racy.
extern "C" const char* __tsan_default_suppressions() { return "race:libonnxruntime.so\n"; }
#endif
