#pragma once

#include <atomic>
#include <cstdint>

namespace captions {

// Stream time of a run in milliseconds: the audio received so far, or later
// when an external transcript ends later. Moved on by the caller's thread
// (audio and external transcripts), read by any.
class StreamClock {
 public:
  void reset() { ms_ = 0; }
  std::int64_t now_ms() const { return ms_; }

  // Audio has arrived up to `audio_ms`; the clock never goes back. Returns
  // the stream time.
  std::int64_t advance_to(std::int64_t audio_ms) {
    if (ms_ < audio_ms) ms_ = audio_ms;
    return ms_;
  }

  // Moves the clock forward to an external transcript's end, or dates a
  // transcript without an end (0 or less) at the current stream time.
  // Returns the transcript's end.
  std::int64_t date_transcript_end(std::int64_t end_ms) {
    const std::int64_t now = ms_;
    if (now < end_ms) {
      ms_ = end_ms;
    } else if (end_ms <= 0) {
      end_ms = now;
    }
    return end_ms;
  }

 private:
  std::atomic<std::int64_t> ms_{0};
};

}  // namespace captions
