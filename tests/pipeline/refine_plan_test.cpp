#include "pipeline/refine_plan.h"

#include <gtest/gtest.h>

#include <chrono>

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
  const auto t = HighRefineBreaker::Clock::now();
  HighRefineBreaker breaker;
  EXPECT_FALSE(breaker.record(true, t));
  EXPECT_TRUE(breaker.record(true, t));
  EXPECT_FALSE(breaker.record(true, t));
  EXPECT_TRUE(breaker.tripped);

  HighRefineBreaker interrupted;
  EXPECT_FALSE(interrupted.record(true, t));
  EXPECT_FALSE(interrupted.record(false, t));
  EXPECT_FALSE(interrupted.record(true, t));
  EXPECT_FALSE(interrupted.tripped);
}

// Once tripped it blocks for a cool-down, then lets one probe through: a
// probe in time closes it (a later trip is reported again), a slow probe
// blocks for twice as long, up to the limit.
TEST(HighRefineBreaker, HalfOpensAfterTheCoolDownAndClosesOnAnAnswerInTime) {
  using std::chrono::seconds;
  const auto t0 = HighRefineBreaker::Clock::now();
  HighRefineBreaker breaker;
  EXPECT_FALSE(breaker.blocking(t0));
  breaker.record(true, t0);
  ASSERT_TRUE(breaker.record(true, t0));
  EXPECT_TRUE(breaker.blocking(t0 + seconds(9)));
  EXPECT_FALSE(breaker.blocking(t0 + seconds(10)));  // half-open: a probe may go

  breaker.record(true, t0 + seconds(12));  // the probe timed out too
  EXPECT_TRUE(breaker.blocking(t0 + seconds(31)));
  EXPECT_FALSE(breaker.blocking(t0 + seconds(32)));
  auto at = t0 + seconds(32);
  for (int i = 0; i < 6; ++i) breaker.record(true, at);  // 40, 80, 160, 160 ... s
  EXPECT_TRUE(breaker.blocking(at + seconds(159)));
  EXPECT_FALSE(breaker.blocking(at + seconds(160)));

  EXPECT_FALSE(breaker.record(false, at + seconds(160)));  // answered in time
  EXPECT_FALSE(breaker.tripped);
  EXPECT_FALSE(breaker.blocking(at + seconds(160)));
  EXPECT_FALSE(breaker.record(true, at + seconds(161)));
  EXPECT_TRUE(breaker.record(true, at + seconds(162))) << "a new outage is reported again";
  EXPECT_TRUE(breaker.blocking(at + seconds(171)));
  EXPECT_FALSE(breaker.blocking(at + seconds(172)));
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
