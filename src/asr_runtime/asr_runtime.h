#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asr/asr_types.h"
#include "common/thread_count.h"
#include "model_check/model_catalogue.h"

namespace captions {

// Owns every speech model that runs inside the engine process: the Silero
// VAD, the X-ASR-480ms streaming recogniser and its one stream, and the
// optional Qwen3-ASR-0.6B offline recogniser, speaker-embedding extractor and
// speaker segmentation. All audio is mono float at 16 kHz.
//
// The runtime takes no lock. feed_streaming / flush_streaming /
// restart_streaming / speech_active may run on one thread while
// refine_qwen06b / extract_speaker_embedding / segment_speakers run on
// another; init, update_qwen06b_hotwords and shutdown must run alone. Without the model it needs, an operation returns
// an empty result.
// What init loads and how.
struct AsrRuntimeConfig {
  AsrPaths paths;
  int threads = kDefaultThreadCount;  // clamped by usable_thread_count (below 1: the default)
  std::vector<std::string> hotwords;
  bool load_qwen06b = false;  // the offline recogniser
  // Endpoint rules of the streaming recogniser: trailing silence after
  // speech, and the longest utterance.
  float rule2_trailing_silence_s = kDraftEndpointRules.trailing_silence_s;
  float rule3_utterance_length_s = kDraftEndpointRules.utterance_length_s;
};

class AsrRuntime {
 public:
  AsrRuntime();
  ~AsrRuntime();
  AsrRuntime(const AsrRuntime&) = delete;
  AsrRuntime& operator=(const AsrRuntime&) = delete;

  // Loads the models (shutting down whatever was loaded before). Fails when
  // the VAD, the streaming recogniser or, when asked for, the offline
  // recogniser cannot be created; missing speaker models only switch their
  // features off. On failure `error` (when given) receives the reason; it is
  // left untouched on success.
  bool init(const AsrRuntimeConfig& config, std::string* error = nullptr);

  // Rebuilds the offline recogniser with a new hotword list. There is no
  // offline recogniser while this runs, nor after it fails.
  bool update_qwen06b_hotwords(const std::vector<std::string>& hotwords,
                               std::string* error = nullptr);

  // Feeds a block to the streaming recogniser and the VAD. Returns the
  // recogniser's text for the current utterance; on an endpoint it returns
  // that utterance's last text, sets *endpoint and starts a new utterance.
  // Speech segments the VAD closed are appended to `segments`. Quiet audio
  // while nothing is open is not handed to the models (they rest, see
  // asr_runtime_rest.cpp).
  std::string feed_streaming(const float* samples, std::size_t count,
                             std::vector<VadSpeechSegment>& segments, bool* endpoint = nullptr);

  // End of the stream: the recogniser's final text after 0.5 s of silence,
  // and the VAD's open segment appended to `segments`.
  std::string flush_streaming(std::vector<VadSpeechSegment>& segments);
  // After flush_streaming: a fresh recogniser stream and a VAD that forgets
  // the speech it was cut in, so that feeding can go on. Segment starts keep
  // counting from init. False when the stream cannot be created (feeding
  // then yields no text).
  bool restart_streaming();

  // The VAD currently hears speech (true when no VAD is loaded).
  bool speech_active() const;

  std::string refine_qwen06b(const float* samples, std::size_t count);
  // One embedding as the model gives it (not normalised); empty when none.
  std::vector<float> extract_speaker_embedding(const float* samples, std::size_t count);
  // Speaker turns sorted by start time; empty when none.
  std::vector<DiarizationTurn> segment_speakers(const float* samples, std::size_t count);

  bool has_qwen06b() const;
  bool has_speaker_embedding() const;
  bool has_speaker_segmentation() const;

  // Destroys every model; the runtime may be initialised again. Safe to call
  // repeatedly.
  void shutdown();

  // Introspection for diagnostics and tests.
  int thread_count() const;
  // "greedy_search" or "modified_beam_search"; empty when not loaded.
  std::string streaming_decoding_method() const;
  // Samples waiting for the next full 512-sample VAD window.
  std::size_t pending_vad_sample_count() const;
  // How often the speaker models ran since construction.
  struct SpeakerModelRuns {
    std::uint64_t embeddings = 0;
    std::uint64_t segmentations = 0;
  };
  SpeakerModelRuns speaker_model_runs() const;

 private:
  friend struct AsrRuntimeInternals;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The release the loaded sherpa-onnx library reports; empty when it reports
// none.
std::string loaded_sherpa_onnx_version();

}  // namespace captions
