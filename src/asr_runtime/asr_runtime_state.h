#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "asr_runtime/piece_levels.h"
#include "asr_runtime/recent_audio.h"
#include "asr_runtime/recognizer_schedule.h"
#include "asr_runtime/sherpa_handles.h"
#include "common/pcm.h"
#include "common/thread_count.h"

namespace captions {

inline constexpr std::size_t kVadWindowSamples = 512;
// Audio kept for the models to hear when they wake: their pre-rolls and
// the recogniser's replay from its last chunk boundary.
inline constexpr std::size_t kRecentAudioSamples = 8 * kSampleRate;
// 20 ms pieces at or above this level wake the resting models. The quietest
// VAD windows that start a segment in the recorded and generated test speech
// are at -40.7 dBFS; a -60 dBFS noise floor's loudest pieces reach -58.9.
inline constexpr float kWakeLevelDbfs = -52.0f;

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
  // Off only for reference runs: every block then reads the text and the
  // endpoint.
  bool skip_unchanged = true;
  // Resting while the room is quiet (asr_runtime_rest.cpp): the VAD and
  // the streaming recogniser each skip quiet audio while nothing is open,
  // and hear a pre-roll of it from `recent` when they wake. Either switch
  // is off only for reference runs (the recogniser's with skip_unchanged).
  bool vad_may_rest = true;
  bool resting_allowed = true;  // for the block being fed
  RecentAudio recent{kRecentAudioSamples};
  // Loud pieces are asked about for the VAD's and the recogniser's replays
  // at most.
  PieceLevels levels{kWakeLevelDbfs, static_cast<std::int64_t>(kRecentAudioSamples)};
  // Samples handed to feed_streaming since init.
  std::int64_t stream_position = 0;
  bool vad_resting = false;
  bool vad_heard_quiet = false;       // the last window it heard was quiet
  std::int64_t vad_rest_windows = 0;  // not fed since it began resting
  // Samples handed to the VAD since init, those it was spared (stream
  // positions after them move up by these), and the position among the
  // fed ones of the VAD's own sample 0 (it restarts counting when it is
  // reset).
  std::int64_t vad_samples_fed = 0;
  std::int64_t vad_skipped_samples = 0;
  std::int64_t vad_origin = 0;
  // Where the streaming recogniser would decode and end wordless
  // utterances (a new stream starts from `fresh_schedule`, which is not
  // usable when the chunk layout is unknown: it never rests then), and
  // since where (stream position) it has not heard the audio. Its stream
  // began at `recognizer_origin`; streams it gets at waking keep that
  // origin.
  RecognizerSchedule fresh_schedule;
  RecognizerSchedule schedule;
  std::int64_t recognizer_origin = 0;
  bool recognizer_resting = false;
  std::int64_t recognizer_rested_from = 0;
  // Blocks the recogniser did not hear and VAD windows it was spared, since
  // init, for diagnostics.
  std::int64_t recognizer_blocks_rested = 0;
  std::int64_t vad_windows_rested = 0;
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
  // Hands samples to the stream and decodes what is ready; the number of
  // chunks decoded.
  int hear(const float* samples, std::size_t count);
  // The VAD's part of feed: whole windows, each heard or rested through.
  void feed_vad(const float* samples, std::size_t count, std::vector<VadSpeechSegment>& segments);
  // Resting and waking (asr_runtime_rest.cpp). True when the VAD rests
  // through the window at `start` (the caller feeds it otherwise).
  bool window_rests(std::int64_t start, std::vector<VadSpeechSegment>& segments);
  void wake_vad(std::int64_t window_start, std::vector<VadSpeechSegment>& segments);
  std::string recognise_or_rest(const float* samples, std::size_t count, std::int64_t block_start,
                                bool* endpoint);
  void wake_recognizer(std::int64_t block_start);
  void wake_for_block(std::int64_t block_start, std::vector<VadSpeechSegment>& segments);
  void replay_to_stream(std::int64_t from, std::int64_t to);
  // The recogniser hears everything from here on, as at a new stream.
  void start_recognizer_schedule();
  // Likewise for extract_speaker_embedding and segment_speakers.
  std::vector<float> compute_embedding(const float* samples, std::size_t count) const;
  std::vector<DiarizationTurn> find_turns(const float* samples, std::size_t count) const;

  // Moves every segment the VAD has closed into `segments`.
  void drain_vad(std::vector<VadSpeechSegment>& segments);
  // Decodes all frames the online stream has ready; how many chunks.
  int decode_ready();
  // Hands one 512-sample window to the VAD and takes what it closed.
  void feed_vad_window(const float* window, std::vector<VadSpeechSegment>& segments);
  // Forgets the streaming and silence bookkeeping of the last run.
  void reset_stream_state();
  // The online stream's current text (empty when there is none).
  std::string online_text() const;
};


}  // namespace captions
