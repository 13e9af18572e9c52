#pragma once

#include <chrono>
#include <string>

namespace captions {

// Whether the worker re-recognises an utterance now, and whether a second
// request with a forced language is allowed.
struct SentenceRefinePlan {
  bool refine = false;
  bool retry_language = false;
};

// pending: utterances still queued behind this one; lag_ms: how far the live
// stream is past the utterance's end; has_text: a first-pass transcript
// exists; breaker_tripped: high-accuracy refinement proved too slow.
SentenceRefinePlan plan_sentence_refine(int pending, long long lag_ms, bool has_text,
                                        bool breaker_tripped);

// Trips after two slow (timed-out) high-accuracy requests in a row. A
// tripped breaker blocks re-recognition of utterances that have text for a
// cool-down; after it the next request goes through as a probe (half-open):
// an answer in time closes the breaker, another time-out blocks again for
// twice as long (at most kMaxCoolDown). Any answer in time closes it.
struct HighRefineBreaker {
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstCoolDown{10000};
  static constexpr std::chrono::milliseconds kMaxCoolDown{160000};

  int consecutive_slow = 0;
  bool tripped = false;
  std::chrono::milliseconds cool_down{0};
  Clock::time_point probe_at{};  // while tripped: when a probe may go

  // True exactly when this call trips the breaker (from closed).
  bool record(bool slow, Clock::time_point now);
  // Whether re-recognition of utterances with text is held back now.
  bool blocking(Clock::time_point now) const { return tripped && now < probe_at; }
};

// Answer of the high-accuracy speech server for one utterance.
struct HighRefineResult {
  bool ok = false;            // a message was found in a 200 answer
  bool timed_out = false;     // the request failed with "recv_timeout"
  bool language_none = false; // the server heard no language at all
  std::string text;           // trimmed transcript
  std::string language;       // language code from the reasoning text; may be empty
};

// Receive time-out of one high-accuracy request: the utterance length plus
// 6 s (at most 60 s) when a first-pass transcript exists, else 60 s.
int high_refine_timeout_ms(long long duration_ms, bool has_text);

}  // namespace captions
