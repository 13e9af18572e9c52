#pragma once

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

}  // namespace captions
