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

bool HighRefineBreaker::record(bool slow) {
  if (tripped) return false;
  if (!slow) {
    consecutive_slow = 0;
    return false;
  }
  if (consecutive_slow++ >= 1) {
    tripped = true;
    return true;
  }
  return false;
}

int high_refine_timeout_ms(long long duration_ms, bool has_text) {
  if (!has_text) return 60000;
  if (duration_ms < 0) duration_ms = 0;
  if (duration_ms > 54000) duration_ms = 54000;
  return static_cast<int>(duration_ms) + 6000;
}

}  // namespace captions
