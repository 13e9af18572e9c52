#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "pipeline/event_channel.h"
#include "pipeline/live_settings.h"
#include "pipeline/stream_clock.h"
#include "pipeline/utterance_queue.h"

namespace captions {

// Transcripts recognised outside the pipeline, from the caller's thread
// while a run is active: drafts are shown (and translated) like intake's
// own, finals are queued for the worker as text. Keeps no state of its own
// but whether the run translates.
class ExternalTranscripts {
 public:
  ExternalTranscripts(StreamClock& clock, const LiveSettings& settings, UtteranceQueue& queue,
                      EventChannel& events);

  void begin_run(bool translation) { translation_ = translation; }
  // A draft event carries no times: only the end moves the stream clock.
  void push_draft(const std::string& text, const std::string& language, std::int64_t end_ms);
  void push_final(const std::string& text, const std::string& language, std::int64_t start_ms,
                  std::int64_t end_ms, std::int64_t speech_end_ms);

 private:
  StreamClock& clock_;
  const LiveSettings& settings_;
  UtteranceQueue& queue_;
  EventChannel& events_;
  std::atomic<bool> translation_{false};
};

}  // namespace captions
