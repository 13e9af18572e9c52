#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asr/asr_runtime.h"
#include "asr/sherpa_handles.h"

namespace captions {

// Private state of AsrRuntime, shared by its source files.
struct AsrRuntime::Impl {
  VadHandle vad;
  OnlineRecognizerHandle online_recognizer;
  OnlineStreamHandle online_stream;  // declared after its recogniser: freed first
  OfflineRecognizerHandle offline_recognizer;
  EmbeddingExtractorHandle embedding_extractor;
  DiarizationHandle diarization;
  std::int32_t embedding_dim = 0;
  AsrPaths paths;
  std::int32_t threads = 4;
  // Samples not yet handed to the VAD, which takes whole 512-sample windows
  // only; always fewer than 512 between calls.
  std::vector<float> pending_vad_samples;
  // Samples handed to the VAD since init, and the position among them of
  // the VAD's own sample 0 (it restarts counting when it is reset).
  std::int64_t vad_samples_fed = 0;
  std::int64_t vad_origin = 0;
  std::string decoding_method;
  // Off only where start-up is measured without the model file checks.
  bool check_models = true;

  // One loader per model role, so a check of the model files can run in
  // front of each create call.
  bool load_vad(std::string* error);
  bool load_streaming_recognizer(const std::vector<std::string>& hotwords,
                                 float rule2_trailing_silence_s, float rule3_utterance_length_s,
                                 std::string* error);
  bool load_qwen06b(const std::vector<std::string>& hotwords, std::string* error);
  bool load_speaker_embedding(std::string* error);
  bool load_diarization(std::string* error);

  // Moves every segment the VAD has closed into `segments`.
  void drain_vad(std::vector<VadSpeechSegment>& segments);
  // Decodes all frames the online stream has ready.
  void decode_ready();
  // The online stream's current text (empty when there is none).
  std::string online_text() const;
};

inline constexpr std::size_t kVadWindowSamples = 512;

}  // namespace captions
