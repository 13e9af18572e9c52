// Which blocks of digital silence the streaming recogniser may be spared,
// from the endpoints it reported while it heard them.
#include "asr_runtime/recognizer_zero_run.h"

#include <gtest/gtest.h>

#include <vector>

namespace captions {
namespace {

constexpr std::size_t kBlock = 1600;

// Feeds `seconds` of zero blocks whose endpoints follow `gaps` (blocks from
// one endpoint to the next, repeated), and returns the endpoint pattern.
std::vector<bool> hear_zeros(RecognizerZeroRun& run, const std::vector<int>& gaps, double seconds) {
  std::vector<bool> pattern;
  for (std::size_t g = 0; pattern.size() * kBlock < seconds * 16000; ++g) {
    for (int i = 1; i <= gaps[g % gaps.size()]; ++i) pattern.push_back(i == gaps[g % gaps.size()]);
  }
  for (const bool endpoint : pattern) run.heard(kBlock, true, endpoint);
  return pattern;
}

TEST(RecognizerZeroRun, SkipsOnlyAWholeEstablishedCycleAndReplaysItsUnfinishedPart) {
  RecognizerZeroRun run;
  // Gaps of 13, 13, 13, 13, 12 blocks: the last three alone look like a
  // cycle of 13; the whole is a cycle of 64 blocks.
  const std::vector<bool> heard = hear_zeros(run, {13, 13, 13, 13, 12}, 32.0);
  ASSERT_TRUE(heard.back());
  ASSERT_TRUE(run.may_skip(kBlock, true));
  std::vector<bool> skipped;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(run.may_skip(kBlock, true));
    skipped.push_back(run.skip());
  }
  // The endpoints continue where those heard left off.
  const std::vector<bool> continued(heard.end() - 64, heard.end());
  for (std::size_t i = 0; i < skipped.size(); ++i) EXPECT_EQ(skipped[i], continued[i % 64]) << i;
  EXPECT_EQ(run.take_replay(), 100 % 64);
  EXPECT_EQ(run.take_replay(), 0) << "nothing left out since";
}

TEST(RecognizerZeroRun, NothingIsSkippedWithoutASettledRegularRunOfOneBlockSize) {
  struct Case {
    const char* name;
    double seconds;
    std::vector<int> gaps;
    std::size_t asked_block;
    bool text_empty;
  };
  const Case cases[] = {
      {"not yet settled", 20.0, {13}, kBlock, true},
      {"text showing", 40.0, {13}, kBlock, false},
      {"another block size", 40.0, {13}, kBlock / 2, true},
      {"no endpoints", 40.0, {100000}, kBlock, true},
      {"irregular endpoints", 40.0, {13, 7, 22, 5, 31, 9, 17, 11, 26, 8, 19, 14, 23, 6, 29}, kBlock, true},
  };
  for (const Case& c : cases) {
    RecognizerZeroRun run;
    hear_zeros(run, c.gaps, c.seconds);
    EXPECT_FALSE(run.may_skip(c.asked_block, c.text_empty)) << c.name;
  }

  // A block of speech forgets the run.
  RecognizerZeroRun run;
  hear_zeros(run, {13}, 40.0);
  run.heard(kBlock, false, false);
  EXPECT_FALSE(run.may_skip(kBlock, true));
}

}  // namespace
}  // namespace captions
