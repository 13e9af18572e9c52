// The last seconds of the stream, block by block, for models that wake.
#include "asr_runtime/recent_audio.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fixtures.h"

namespace captions {
namespace {

TEST(RecentAudio, KeepsAtLeastItsSpanOfTheNewestSamplesWithTheirBlocks) {
  struct Case {
    std::vector<std::size_t> blocks;
    std::int64_t kept_at_least;  // samples from the end
  };
  // Blocks shorter than the span, one as long, and one beyond twice it.
  const Case cases[] = {{{3, 4, 5, 6, 7}, 10}, {{10, 10, 10}, 10}, {{4, 25}, 10}, {{25, 4}, 10}};
  for (const Case& c : cases) {
    RecentAudio recent(10);
    std::int64_t total = 0;
    for (std::size_t n : c.blocks) {
      const std::vector<float> block = testing::ramp(n, static_cast<float>(total));
      recent.append(block.data(), block.size());
      total += static_cast<std::int64_t>(n);
    }
    ASSERT_EQ(recent.end(), total);
    ASSERT_LE(recent.begin(), total - c.kept_at_least);
    ASSERT_GE(recent.begin(), 0);
    for (std::int64_t p = recent.begin(); p < recent.end(); ++p) {
      ASSERT_EQ(recent.at(p)[0], static_cast<float>(p)) << "sample at " << p;
    }
    // Blocks as handed in, the first one cut where asked.
    const std::int64_t from = total - c.kept_at_least + 1;
    const std::vector<RecentAudio::Block> blocks = recent.blocks_from(from);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().start, from);
    EXPECT_EQ(blocks.back().end, total);
    for (std::size_t i = 1; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].start, blocks[i - 1].end);
  }
}

}  // namespace
}  // namespace captions
