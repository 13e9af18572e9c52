/*
 * Table-driven checks of three pure functions that decide where one utterance is cut when the
 * speaker changes. The first plans sample ranges from diarization turns given in seconds, the
 * second moves a cut to the quietest nearby window, and the third finds the split between speaker
 * embeddings that differ most. All positions are sample indices, at 16000 samples a second
 * wherever a rate is valid. "No split" is an empty list from the planner and 0 from the
 * change-point search, while the valley search hands back its centre. Expected numbers sit on
 * exact boundaries, so a changed comparison or rounding shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "support/synthetic_embeddings.h"
#include "speakers/turn_splitting.h"

namespace captions {

// GoogleTest finds this by the argument's type, so it stands outside the unnamed namespace below,
// where that lookup would not see it.
void PrintTo(const SampleRange& r, std::ostream* os) { *os << "[" << r.start << ", " << r.end << ")"; }

namespace {

using Ranges = std::vector<SampleRange>;
using Turns = std::vector<DiarizationTurn>;

TEST(PyannoteSplitPlanTest, PlansCutsBetweenTurns) {
  struct Case {
    const char* name;
    Turns turns;
    std::size_t n;
    float min_piece;
    Ranges expected;
  };
  // A cut is the midpoint between one turn's end and the next one's start: 1.0 s and 1.5 s give
  // 1.25 s, which is sample 20000. Non-empty plans cover the audio from 0 to n without gaps. In
  // the last case five boundaries are possible, but the cuts stop at 2, 4 and 6 s and the rest
  // stays one piece.
  const Case cases[] = {
      {"two speakers", {{0.0f, 1.0f, 0}, {1.0f, 2.2f, 1}}, 35200, 0.8f, {{0, 16000}, {16000, 35200}}},
      {"audio shorter than two pieces", {{0.0f, 0.5f, 0}, {0.5f, 1.5f, 1}}, 24000, 0.8f, {}},
      {"one turn", {{0.0f, 3.0f, 0}}, 48000, 0.8f, {}},
      {"unsorted turns", {{1.0f, 2.2f, 1}, {0.0f, 1.0f, 0}}, 35200, 0.8f, {{0, 16000}, {16000, 35200}}},
      {"gap between turns cut in the middle", {{0.0f, 1.0f, 0}, {1.5f, 3.0f, 1}}, 48000, 0.8f, {{0, 20000}, {20000, 48000}}},
      // An overlapping turn running past the end is clamped first: the
      // midpoint is (4.0 + 1.0) / 2, not (6.0 + 1.0) / 2.
      {"clamped to the audio", {{-1.0f, 6.0f, 0}, {1.0f, 3.0f, 1}}, 64000, 0.8f, {{0, 40000}, {40000, 64000}}},
      {"turn entirely after the end", {{0.0f, 2.0f, 0}, {5.0f, 6.0f, 1}}, 64000, 0.8f, {}},
      {"short middle turn dropped, neighbours merged", {{0.0f, 1.5f, 0}, {1.5f, 1.9f, 1}, {1.9f, 4.0f, 0}}, 64000, 0.8f, {}},
      {"0.5 s middle turn kept", {{0.0f, 1.5f, 0}, {1.5f, 2.0f, 1}, {2.0f, 4.0f, 0}}, 64000, 0.4f,
       {{0, 24000}, {24000, 32000}, {32000, 64000}}},
      {"same speaker twice merges", {{0.0f, 1.0f, 0}, {1.0f, 2.0f, 0}, {2.0f, 4.0f, 1}}, 64000, 0.5f,
       {{0, 32000}, {32000, 64000}}},
      {"first piece must be longer than the minimum", {{0.0f, 0.5f, 0}, {0.5f, 2.0f, 1}}, 32000, 0.5f, {}},
      {"last piece may equal the minimum", {{0.0f, 1.5f, 0}, {1.5f, 2.0f, 1}}, 32000, 0.5f, {{0, 24000}, {24000, 32000}}},
      {"cut too close to the previous one is skipped", {{0.0f, 1.0f, 0}, {1.0f, 1.5f, 1}, {1.5f, 4.0f, 0}}, 64000, 0.8f,
       {{0, 16000}, {16000, 64000}}},
      {"at most three cuts",
       {{0.0f, 2.0f, 0}, {2.0f, 4.0f, 1}, {4.0f, 6.0f, 0}, {6.0f, 8.0f, 1}, {8.0f, 10.0f, 0}, {10.0f, 12.0f, 1}},
       192000, 0.8f, {{0, 32000}, {32000, 64000}, {64000, 96000}, {96000, 192000}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plan_pyannote_utterance_splits(c.turns, c.n, 16000, c.min_piece), c.expected) << c.name;
  }
}

TEST(PyannoteSplitPlanTest, RejectsBadInput) {
  const Turns two = {{0.0f, 1.0f, 0}, {1.0f, 2.2f, 1}};
  EXPECT_TRUE(plan_pyannote_utterance_splits(two, 35200, 0, 0.8f).empty());
  EXPECT_TRUE(plan_pyannote_utterance_splits(two, 0, 16000, 0.8f).empty());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN in either the start or the end of a turn gives no plan, even though the other turn is
  // valid.
  EXPECT_TRUE(plan_pyannote_utterance_splits({{0.0f, 1.0f, 0}, {nan, 2.2f, 1}}, 35200, 16000, 0.8f).empty());
  EXPECT_TRUE(plan_pyannote_utterance_splits({{0.0f, 1.0f, 0}, {1.0f, nan, 1}}, 35200, 16000, 0.8f).empty());
  // Without a minimum piece length every midpoint inside the audio is a cut.
  EXPECT_EQ(plan_pyannote_utterance_splits(two, 35200, 16000, nan), (Ranges{{0, 16000}, {16000, 35200}}));
}

TEST(EnergyValleyTest, FindsFirstQuietestWindowNearCentre) {
  std::vector<float> x(40000, 0.5f);
  // A window is 320 samples, so it is fully quiet when it starts between 20000 and 20480. On the
  // grid 17080 + 80k the first such start is 20040 (k = 37), and the result is that window's
  // middle, 20040 + 160 = 20200.
  for (std::size_t i = 20000; i < 20800; ++i) x[i] = 0.0f;
  // Search starts at 17080 in hops of 80: the first all-quiet window starts
  // at 20040 and several later ones tie with it.
  EXPECT_EQ(find_energy_valley_sample(x.data(), x.size(), 19000, 1920, 16000), 20200u);
  // The quiet stretch is out of reach from further away.
  x[10000] = 0.0f;
  // The search covers window starts from 28080 to 31920, and half a window (160) is added to get
  // the middle, hence the bounds.
  const std::size_t far = find_energy_valley_sample(x.data(), x.size(), 30000, 1920, 16000);
  EXPECT_GE(far, 28080u);
  EXPECT_LE(far, 31920u + 160u);
}

TEST(EnergyValleyTest, DegenerateArguments) {
  const std::vector<float> x(1000, 0.1f);
  EXPECT_EQ(find_energy_valley_sample(nullptr, 1000, 500, 100, 16000), 500u);
  EXPECT_EQ(find_energy_valley_sample(x.data(), 0, 500, 100, 16000), 500u);
  EXPECT_EQ(find_energy_valley_sample(x.data(), 1000, 500, 100, 0), 500u);
  // Centre beyond the end is pulled back to n; never above n.
  EXPECT_EQ(find_energy_valley_sample(x.data(), 1000, 5000, 0, 16000), 1000u);
  EXPECT_LE(find_energy_valley_sample(x.data(), 1000, 5000, 100000, 16000), 1000u);
  // 999 plus this radius would wrap round to 998 in plain unsigned arithmetic, so the upper limit
  // must not be computed that way.
  EXPECT_LE(find_energy_valley_sample(x.data(), 1000, 999, std::numeric_limits<std::size_t>::max(), 16000), 1000u);
  // Audio no longer than one window.
  EXPECT_EQ(find_energy_valley_sample(x.data(), 320, 100, 50, 16000), 100u);
  // Radius 0 gives an empty search.
  EXPECT_EQ(find_energy_valley_sample(x.data(), 1000, 400, 0, 16000), 400u);
}

TEST(EmbeddingChangePointTest, FindsTheLeastSimilarSplit) {
  // Eight one-second windows every half second: four of voice A, four of B.
  const std::vector<float> a = testing::axis_vector(4, 0);
  const std::vector<float> b = testing::axis_vector(4, 1);
  const std::vector<std::vector<float>> windows = {a, a, a, a, b, b, b, b};
  // Eight windows of 16000 samples at a hop of 8000 end at 7 * 8000 + 16000 = 72000.
  const std::size_t n = 72000;
  struct Case {
    float threshold;
    std::size_t min_side;
    std::size_t expected;
  };
  // Candidates 3, 4 and 5 all score 0; the earliest (24000) wins unless the
  // minimum side length rules it out.
  for (const Case& c : {Case{0.3f, 13600, 24000}, Case{0.3f, 30000, 32000}, Case{0.0f, 13600, 0},
                        Case{0.3f, 36001, 0}}) {
    // A side of 30000 rules out the cut at 24000, so 32000 is next. A score of 0 is not below a
    // threshold of 0.0, and two sides of 36001 need 72002 samples, more than there are.
    EXPECT_EQ(detect_embedding_change_point(windows, 8000, 16000, n, c.threshold, c.min_side), c.expected)
        << c.threshold << " " << c.min_side;
  }
  const std::vector<std::vector<float>> one_voice(8, a);
  EXPECT_EQ(detect_embedding_change_point(one_voice, 8000, 16000, n, 0.99f, 13600), 0u);
}

TEST(EmbeddingChangePointTest, RejectsUnusableWindows) {
  const std::vector<float> a = testing::axis_vector(4, 0);
  const std::vector<float> b = testing::axis_vector(4, 1);
  const std::size_t n = 72000;
  EXPECT_EQ(detect_embedding_change_point({a, b, b}, 8000, 16000, 32000, 0.5f, 8000), 0u);
  EXPECT_EQ(detect_embedding_change_point({a, a, a, b, b, b}, 0, 16000, n, 0.5f, 13600), 0u);
  EXPECT_EQ(detect_embedding_change_point({{}, {}, {}, {}, {}}, 8000, 16000, n, 0.5f, 13600), 0u);
  EXPECT_EQ(detect_embedding_change_point({a, a, a, {1.0f}, b, b}, 8000, 16000, n, 0.5f, 13600), 0u);
  // Two sides of 13600 need 27200 samples, so 27199 is one short.
  EXPECT_EQ(detect_embedding_change_point({a, a, a, b, b, b}, 8000, 16000, 27199, 0.5f, 13600), 0u);
  // A side that cannot be normalised is no candidate.
  const std::vector<float> zero(4, 0.0f);
  EXPECT_EQ(detect_embedding_change_point({zero, zero, zero, b, b, b}, 8000, 16000, n, 0.5f, 13600), 0u);
}

}  // namespace
}  // namespace captions
