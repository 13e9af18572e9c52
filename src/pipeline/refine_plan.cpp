#include "pipeline/refine_plan.h"

#include <algorithm>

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

bool HighRefineBreaker::record(bool slow, Clock::time_point now) {
  if (!slow) {
    *this = HighRefineBreaker{};  // the server answers in time (again)
    return false;
  }
  if (tripped) {
    cool_down = std::min(cool_down * 2, kMaxCoolDown);
    probe_at = now + cool_down;
    return false;  // the same outage: reported when it tripped
  }
  if (consecutive_slow++ < 1) return false;
  tripped = true;
  cool_down = kFirstCoolDown;
  probe_at = now + cool_down;
  return true;
}

int high_refine_timeout_ms(long long duration_ms, bool has_text) {
  if (!has_text) return 60000;
  if (duration_ms < 0) duration_ms = 0;
  if (duration_ms > 54000) duration_ms = 54000;
  return static_cast<int>(duration_ms) + 6000;
}

}  // namespace captions
