// Where the streaming recogniser decodes and ends wordless utterances.
#include "asr_runtime/recognizer_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace captions {
namespace {

constexpr std::size_t kBlock = 1600;

// Blocks from one endpoint to the next while resting, from a stream that
// heard `heard_blocks` of silence first (one decode per completed chunk).
std::vector<int> endpoint_gaps(RecognizerChunks chunks, std::size_t heard_blocks, std::size_t rested_blocks) {
  RecognizerSchedule schedule(chunks, 1.2f, 20.0f);
  // Awake blocks report the decodes the stream ran; this one decodes a
  // chunk whenever its frames and look-ahead are in.
  std::int64_t samples = 0;
  std::int64_t processed = 0;
  for (std::size_t i = 0; i < heard_blocks; ++i) {
    samples += kBlock;
    const std::int64_t frames = samples < 280 ? 0 : (samples - 120) / 160;
    int decodes = 0;
    while (processed + chunks.frames < frames) {
      processed += chunks.shift;
      ++decodes;
    }
    schedule.heard(kBlock, decodes, false);
  }
  EXPECT_TRUE(schedule.usable());
  schedule.began_resting();
  std::vector<int> gaps;
  int since = 0;
  for (std::size_t i = 0; i < rested_blocks; ++i) {
    ++since;
    if (schedule.rested(kBlock)) {
      gaps.push_back(since);
      since = 0;
    }
  }
  return gaps;
}

TEST(RecognizerSchedule, WordlessUtterancesEndAtTheChunkThatReachesTheFirstRule) {
  // 160 ms chunks: 8 of them reach 1.2 s, so an endpoint every 1.28 s,
  // 13 or 12 blocks of 100 ms apart, as sherpa-onnx reports them on digital
  // silence. 480 ms chunks with look-ahead: 3 chunks, 1.44 s.
  const std::vector<int> short_chunks = endpoint_gaps({16, 16}, 0, 90);
  EXPECT_EQ(short_chunks, (std::vector<int>{13, 13, 13, 13, 13, 12, 13}));
  const std::vector<int> long_chunks = endpoint_gaps({61, 48}, 5, 60);
  ASSERT_GE(long_chunks.size(), 3u);
  for (std::size_t i = 1; i < long_chunks.size(); ++i) EXPECT_TRUE(long_chunks[i] == 14 || long_chunks[i] == 15);
}

TEST(RecognizerSchedule, DecodesOtherThanItsOwnMakeItUnusable) {
  RecognizerSchedule schedule({16, 16}, 1.2f, 20.0f);
  schedule.heard(kBlock, 0, false);  // 9 frames: no chunk yet
  EXPECT_TRUE(schedule.usable());
  schedule.heard(kBlock, 0, false);  // 19 frames: one chunk was due
  EXPECT_FALSE(schedule.usable());
}

TEST(RecognizerSchedule, WakingSkipsWholeChunksToTheNewestEndpointBeforeThePreRoll) {
  RecognizerSchedule schedule({16, 16}, 1.2f, 20.0f);
  schedule.began_resting();
  std::vector<std::int64_t> endpoint_samples;
  for (std::int64_t samples = kBlock; samples <= 6 * 16000; samples += kBlock) {
    if (schedule.rested(kBlock)) endpoint_samples.push_back(samples);
  }
  ASSERT_GE(endpoint_samples.size(), 3u);
  // An endpoint after 8, 16, 24 ... chunks of 2560 samples.
  EXPECT_EQ(schedule.skip_to_reset(2 * 20480 + 100), 2 * 20480);
  EXPECT_EQ(schedule.skip_to_reset(20480), 20480);
  EXPECT_EQ(schedule.skip_to_reset(20479), 0) << "none early enough: it hears all it missed";
  schedule.woke();
  EXPECT_EQ(schedule.skip_to_reset(6 * 16000), 0);
}

}  // namespace
}  // namespace captions
