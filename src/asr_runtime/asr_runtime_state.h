#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/recognizer_zero_run.h"
#include "asr_runtime/sherpa_handles.h"
#include "common/thread_count.h"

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
  std::int32_t threads = kDefaultThreadCount;
  // Samples not yet handed to the VAD, which takes whole 512-sample windows
  // only; always fewer than 512 between calls.
  std::vector<float> pending_vad_samples;
  // The streaming recogniser's text as last read; it can only change when
  // the stream decodes or is reset.
  std::string streaming_text;
  bool streaming_text_current = false;
  // Digital silence: all-zero windows the VAD saw in a row, and the samples
  // of those it was spared (stream positions after them move up by these).
  std::size_t zero_windows_fed = 0;
  std::int64_t vad_skipped_samples = 0;
  // Digital silence the streaming recogniser may be spared.
  RecognizerZeroRun recognizer_zeros;
  // Off only for reference runs: every block then reads the text and the
  // endpoint, and the VAD sees every window.
  bool skip_unchanged = true;
  // Samples handed to the VAD since init, and the position among them of
  // the VAD's own sample 0 (it restarts counting when it is reset).
  std::int64_t vad_samples_fed = 0;
  std::int64_t vad_origin = 0;
  std::string decoding_method;
  // Off only where start-up is measured without the model file checks.
  bool check_models = true;
  // Read by other threads for diagnostics.
  mutable std::atomic<std::uint64_t> embeddings_run{0};
  mutable std::atomic<std::uint64_t> segmentations_run{0};

  // One loader per model role, so a check of the model files can run in
  // front of each create call.
  bool load_vad(std::string* error);
  bool load_streaming_recognizer(const std::vector<std::string>& hotwords,
                                 float rule2_trailing_silence_s, float rule3_utterance_length_s,
                                 std::string* error);
  bool load_qwen06b(const std::vector<std::string>& hotwords, std::string* error);
  bool load_speaker_embedding(std::string* error);
  bool load_diarization(std::string* error);

  // The bodies of feed_streaming and flush_streaming, which call them with
  // the library's exceptions caught (sherpa_guard.h).
  std::string feed(const float* samples, std::size_t count,
                   std::vector<VadSpeechSegment>& segments, bool* endpoint);
  std::string flush(std::vector<VadSpeechSegment>& segments);
  // The streaming recogniser's part of feed: its text, and whether it
  // reached an endpoint (then it was reset).
  std::string feed_recognizer(const float* samples, std::size_t count, bool* endpoint);
  // Feeds the recogniser the zeros it was spared since its last endpoint
  // (see RecognizerZeroRun) before it hears anything else.
  void replay_spared_zeros();
  // Likewise for extract_speaker_embedding and segment_speakers.
  std::vector<float> compute_embedding(const float* samples, std::size_t count) const;
  std::vector<DiarizationTurn> find_turns(const float* samples, std::size_t count) const;

  // Moves every segment the VAD has closed into `segments`.
  void drain_vad(std::vector<VadSpeechSegment>& segments);
  // Decodes all frames the online stream has ready; true when it decoded any.
  bool decode_ready();
  // Hands one 512-sample window to the VAD, or skips it when that cannot
  // change what the VAD reports (see the definition).
  void feed_vad_window(const float* window, std::vector<VadSpeechSegment>& segments);
  // Forgets the streaming and silence bookkeeping of the last run.
  void reset_stream_state();
  // The online stream's current text (empty when there is none).
  std::string online_text() const;
};

inline constexpr std::size_t kVadWindowSamples = 512;

}  // namespace captions
