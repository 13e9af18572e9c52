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

TEST(HighRefineBreaker, TripsOnceAfterTwoSlowInARow) {
  HighRefineBreaker breaker;
  EXPECT_FALSE(breaker.record(true));
  EXPECT_TRUE(breaker.record(true));
  EXPECT_FALSE(breaker.record(true));
  EXPECT_TRUE(breaker.tripped);

  HighRefineBreaker interrupted;
  EXPECT_FALSE(interrupted.record(true));
  EXPECT_FALSE(interrupted.record(false));
  EXPECT_FALSE(interrupted.record(true));
  EXPECT_FALSE(interrupted.tripped);
}

TEST(HighRefineTimeout, ClampsToTheUtteranceLength) {
  EXPECT_EQ(high_refine_timeout_ms(-5, true), 6000);
  EXPECT_EQ(high_refine_timeout_ms(2500, true), 8500);
  EXPECT_EQ(high_refine_timeout_ms(54000, true), 60000);
  EXPECT_EQ(high_refine_timeout_ms(90000, true), 60000);
  EXPECT_EQ(high_refine_timeout_ms(100, false), 60000);
}

}  // namespace
}  // namespace captions
