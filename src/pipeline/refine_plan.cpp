#include "pipeline/refine_plan.h"

namespace captions {

SentenceRefinePlan plan_sentence_refine(int pending, long long lag_ms, bool has_text,
                                        bool breaker_tripped) {
  // Without any text the audio is the only source: always recognise it.
  if (!has_text) return {true, true};
  SentenceRefinePlan plan;
  plan.refine = pending < 2 && lag_ms <= 6000 && !breaker_tripped;
  plan.retry_language = pending == 0 && lag_ms <= 3000 && !breaker_tripped;
  return plan;
}

}  // namespace captions
