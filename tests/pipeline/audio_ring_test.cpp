/*
 * Checks a ring of float samples that are addressed by absolute position, counted from the first
 * sample written, not by their place in the buffer. Writes advance the total even when old samples
 * are overwritten, and reads name a half-open range that is clipped to what is still held. Ramps
 * make each sample's value equal its position, so a misplaced one shows up.
 */
#include "pipeline/audio_ring.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fixtures.h"

namespace captions {
namespace {

TEST(AudioRing, EmptyRingReadsNothing) {
  AudioRing ring;
  EXPECT_FALSE(ring.has_samples());
  EXPECT_TRUE(ring.read(0, 100).empty());
  ring.write(nullptr, 10);
  EXPECT_FALSE(ring.has_samples());
}

TEST(AudioRing, OversizedBlockKeepsItsTail) {
  AudioRing ring;
  // Floats hold whole numbers exactly up to 2^24, so values up to 999999 compare with plain
  // equality.
  const std::vector<float> block = testing::ramp(1000000, 0.0f);
  ring.write(block.data(), block.size());
  EXPECT_EQ(ring.filled(), AudioRing::kCapacity);
  EXPECT_EQ(ring.total(), 1000000);
  // Older samples are gone; the read is clipped to the retained range.
  const std::vector<float> oldest = ring.read(0, 520001);
  ASSERT_EQ(oldest.size(), 1u);
  EXPECT_EQ(oldest[0], 520000.0f);
  // The end lies past the total and is clipped to 1000000, leaving positions 999998 and 999999.
  const std::vector<float> last = ring.read(999998, 2000000);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1], 999999.0f);
}

TEST(AudioRing, ReadsAcrossTheWrapPoint) {
  AudioRing ring;
  const std::vector<float> first = testing::ramp(AudioRing::kCapacity - 100, 0.0f);
  ring.write(first.data(), first.size());
  const std::vector<float> second = testing::ramp(300, static_cast<float>(first.size()));
  ring.write(second.data(), second.size());  // wraps: 200 samples at the start
  const std::int64_t total = ring.total();
  // The 250 samples straddle the wrap: 50 from the end of the buffer, then 200 from its start.
  const std::vector<float> span = ring.read(total - 250, total);
  ASSERT_EQ(span.size(), 250u);
  for (std::size_t i = 0; i < span.size(); ++i) {
    ASSERT_EQ(span[i], static_cast<float>(total - 250 + static_cast<std::int64_t>(i)));
  }
  EXPECT_TRUE(ring.read(total, total + 10).empty());
  EXPECT_TRUE(ring.read(10, 5).empty());
}

TEST(AudioRing, SilenceKeepsTracksAlignedAndClearForgets) {
  AudioRing ring;
  const std::vector<float> ones(AudioRing::kCapacity - 10, 1.0f);
  ring.write(ones.data(), ones.size());
  ring.write_silence(20);  // wraps
  const std::int64_t total = ring.total();
  EXPECT_EQ(total, static_cast<std::int64_t>(AudioRing::kCapacity) + 10);
  // Five ones remain before the 20 zeros, ten of which landed past the wrap.
  const std::vector<float> tail = ring.read(total - 25, total);
  ASSERT_EQ(tail.size(), 25u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(tail[i], 1.0f);
  for (std::size_t i = 5; i < 25; ++i) EXPECT_EQ(tail[i], 0.0f);

  ring.clear();
  EXPECT_FALSE(ring.has_samples());
  EXPECT_EQ(ring.total(), 0);
  const float one = 0.5f;
  // Positions restart at 0 after a clear, so this sample is read back as range 0 to 1.
  ring.write(&one, 1);
  EXPECT_EQ(ring.read(0, 1), std::vector<float>{0.5f});
}

}  // namespace
}  // namespace captions
