#pragma once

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

// Trips after two slow (timed-out) high-accuracy requests in a row and stays
// tripped until the next engine start.
struct HighRefineBreaker {
  int consecutive_slow = 0;
  bool tripped = false;

  // True exactly when this call trips the breaker.
  bool record(bool slow);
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
