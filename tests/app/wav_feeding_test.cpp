#include "app/wav_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

// How WAV mode hands a file's samples to the engine: tenth-of-a-second
// blocks, and a wait after each that can end the feeding.
namespace captions {
namespace {

SampleSource source_of(const std::vector<float>& samples) {
  return [&samples, at = std::size_t{0}](float* out, std::size_t max) mutable {
    const std::size_t n = std::min(max, samples.size() - at);
    std::copy_n(samples.data() + at, n, out);
    at += n;
    return n;
  };
}

TEST(WavFeeding, BlocksAreTenthsOfASecondAndAfterBlockCanEndTheFeed) {
  std::vector<std::size_t> blocks;
  const std::vector<float> whole_blocks(40000, 0.1f);
  EXPECT_TRUE(feed_in_blocks(source_of(whole_blocks), {}, [&](const float*, std::size_t n) { blocks.push_back(n); }));
  EXPECT_EQ(blocks, std::vector<std::size_t>(25, 1600));

  blocks.clear();
  std::vector<float> fed;
  const std::vector<float> odd(3250, 0.5f);
  int asked = 0;
  FeedPacing counting;
  counting.after_block = [&asked] { return ++asked > 0; };
  feed_in_blocks(source_of(odd), counting, [&](const float* p, std::size_t n) {
    blocks.push_back(n);
    fed.insert(fed.end(), p, p + n);
  });
  EXPECT_EQ(blocks, (std::vector<std::size_t>{1600, 1600, 50}));
  EXPECT_EQ(fed, odd);
  EXPECT_EQ(asked, 3);

  // A wait that is broken off (a stop signal) ends the feeding after its block.
  blocks.clear();
  FeedPacing interrupted;
  interrupted.after_block = [] { return false; };
  EXPECT_FALSE(feed_in_blocks(source_of(odd), interrupted, [&](const float*, std::size_t n) { blocks.push_back(n); }));
  EXPECT_EQ(blocks, std::vector<std::size_t>{1600});
}

}  // namespace
}  // namespace captions
