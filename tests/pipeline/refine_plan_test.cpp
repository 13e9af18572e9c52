/*
 * Checks plan_sentence_refine against a table of queue depths, lags and flags, with one row on
 * each side of a limit.
 */
#include "pipeline/refine_plan.h"

#include <gtest/gtest.h>

namespace captions {
namespace {

TEST(PlanSentenceRefine, FollowsQueueDepthLagAndBreaker) {
  struct Case {
    int pending;
    long long lag_ms;
    bool has_text;
    bool tripped;
    bool refine;
    bool retry;
  };
  // At 3000 ms with nothing pending the language retry is allowed, at 3001 ms only the refinement;
  // 6001 ms refuses both.
  const Case cases[] = {
      {1, 6000, true, false, true, false},
      {0, 3000, true, false, true, true},
      {0, 3001, true, false, true, false},
      {0, 6001, true, false, false, false},
      {2, 0, true, false, false, false},
      {0, 0, true, true, false, false},
      {9, 99999, false, true, true, true},  // nothing else to show: always recognise
  };
  for (const Case& c : cases) {
    const SentenceRefinePlan plan = plan_sentence_refine(c.pending, c.lag_ms, c.has_text, c.tripped);
    EXPECT_EQ(plan.refine, c.refine) << c.pending << " " << c.lag_ms;
    EXPECT_EQ(plan.retry_language, c.retry) << c.pending << " " << c.lag_ms;
  }
}

}  // namespace
}  // namespace captions
