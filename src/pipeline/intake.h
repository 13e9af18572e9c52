#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "pipeline/audio_tracks.h"
#include "pipeline/event_channel.h"
#include "pipeline/live_settings.h"
#include "pipeline/queued_utterance.h"
#include "pipeline/run_options.h"
#include "pipeline/stream_clock.h"
#include "pipeline/streaming_draft.h"
#include "pipeline/utterance_queue.h"

namespace captions {

// Audio intake of one run, synchronously on the caller's thread: each block
// goes through the streaming recogniser and the voice-activity detector and
// comes out as "draft" events, committed utterances for the worker and
// draft translations waiting in the queue. It owns the audio tracks and the
// streaming-draft state and takes no lock of its own: only the caller's
// thread ever touches it.
class Intake {
 public:
  Intake(const RunOptions& options, AsrRuntime& asr, UtteranceQueue& queue,
         const LiveSettings& settings, EventChannel& events, StreamClock& clock);
  Intake(const Intake&) = delete;
  Intake& operator=(const Intake&) = delete;

  void push_audio(const float* samples, std::size_t n);
  void push_dual_audio(const float* system, const float* mic, std::size_t n);

  // Flushes the recogniser and the detector and queues the open speech,
  // with the remaining draft as its text (a stop or flush; between pushes).
  void queue_open_speech();
  // After a flush: the recogniser's stream ended, so later audio opens a
  // new one, and the draft state starts over with it.
  void restart_stream();

 private:
  // One block as intake sees it: the recogniser's running text, the speech
  // segments the detector closed, and the draft cut from the text.
  struct Block {
    std::string streaming;  // trimmed recogniser text
    std::vector<VadSpeechSegment> segments;
    bool endpoint = false;
    bool speech_now = false;
    bool unsupported = false;  // a source language the recogniser does not cover
    bool hold = false;         // hold unfinished sentences at a pause
    std::string draft;
    std::int64_t now_stream = 0;
  };

  // Steps of push_audio, in order (intake.cpp).
  std::int64_t advance_stream(const float* samples, std::size_t n);
  void recognise_block(const float* samples, std::size_t n, Block& block);
  void show_draft(const Block& block);
  void emit_draft(const Block& block, std::int64_t now);
  void offer_draft_translation(const Block& block, std::int64_t now);

  // Commits (intake_commits.cpp).
  void commit_by_text_rules(Block& block);
  void commit_sentence_at_short_pause_if_done(Block& block);
  bool queue_segments(Block& block);
  void close_draft_at_endpoint(const Block& block);
  void commit_held_draft_after_timeout(const Block& block);
  void commit_text(const std::string& text, std::int64_t end_ms);
  QueuedUtterance text_utterance(const std::string& text, std::int64_t end_ms) const;
  QueuedUtterance segment_utterance(VadSpeechSegment&& segment, std::string text) const;
  void assign_channel(QueuedUtterance& utterance, std::int64_t first_sample,
                      std::int64_t end_sample) const;

  const RunOptions options_;
  AsrRuntime& asr_;
  UtteranceQueue& queue_;
  const LiveSettings& settings_;
  EventChannel& events_;
  StreamClock& clock_;

  AudioTracks tracks_;
  StreamingDraftState draft_;
  std::int64_t samples_pushed_ = 0;
  std::int64_t last_segment_end_ms_ = 0;  // stream
  std::int64_t last_speech_end_ms_ = 0;   // stream; 0 while speech goes on
};

}  // namespace captions
