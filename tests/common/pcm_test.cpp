/*
 * Checks two conversions of float audio: to signed 16-bit samples and to a whole WAV file in
 * memory. The first is compared with hand-picked values and, over a long random input, with a
 * plain per-sample model; the second is read back byte by byte as little-endian. Both expect the
 * same clamping, so -1 becomes -32767 and not -32768.
 */
#include "common/pcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace captions {
namespace {

// NaN is tested first, because both clamping comparisons are false for it and the cast would then
// be undefined. Under the default rounding mode nearbyint sends ties to the even neighbour: 0.5 *
// 32767 = 16383.5 becomes 16384.
std::int16_t scalar_rule(float x) {
  if (std::isnan(x)) return 0;
  const float clamped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  return static_cast<std::int16_t>(std::nearbyint(clamped * 32767.0f));
}

// The top byte is widened first, as shifting a promoted int by 24 could reach its sign bit. Bytes
// 80 3E 00 00 give 0x3E80, or 16000.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(FloatToPcm16, ClampsScalesAndRoundsToEven) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<std::pair<float, std::int16_t>> cases = {
      {0.0f, 0},          {-0.0f, 0},          {1.0f, 32767},  {-1.0f, -32767},
      {0.5f, 16384},      {-0.5f, -16384},     {2.0f, 32767},  {-3.0f, -32767},
      {inf, 32767},       {-inf, -32767},      {std::nanf(""), 0},
      {1.5f / 32767.0f, 2},  {2.5f / 32767.0f, 2}, {-2.5f / 32767.0f, -2},
      {1e-30f, 0},        {3e38f, 32767},
  };
  std::vector<float> in;
  for (const auto& c : cases) in.push_back(c.first);
  // Every offset, so each case passes through both the vector body and the tail.
  for (std::size_t offset = 0; offset < 4; ++offset) {
    std::vector<float> shifted(offset, 0.25f);
    shifted.insert(shifted.end(), in.begin(), in.end());
    std::vector<std::int16_t> out(shifted.size());
    float_to_pcm16(shifted.data(), shifted.size(), out.data());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(out[offset + i], cases[i].second) << "x=" << cases[i].first << " offset=" << offset;
    }
  }
}

TEST(FloatToPcm16, MatchesTheScalarRuleEverywhere) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> dist(-1.2f, 1.2f);
  // With the 676 half steps added below, the length is 100679, three more than a multiple of four,
  // so leftover samples are covered too.
  std::vector<float> in(100003);
  for (auto& x : in) x = dist(rng);
  // Exact half steps, where rounding mistakes show.
  for (int k = -32767; k <= 32767; k += 97) in.push_back((static_cast<float>(k) + 0.5f) / 32767.0f);
  std::vector<std::int16_t> out(in.size());
  float_to_pcm16(in.data(), in.size(), out.data());
  for (std::size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(out[i], scalar_rule(in[i])) << "x=" << in[i];
  }
}

TEST(EncodeWavPcm16, WritesHeaderAndLittleEndianSamples) {
  const auto empty = encode_wav_pcm16(nullptr, 0, 16000);
  ASSERT_EQ(empty.size(), 44u);
  EXPECT_EQ(std::memcmp(empty.data(), "RIFF", 4), 0);
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36 here, and 54 - 8 = 46 for five
  // samples.
  EXPECT_EQ(u32_at(empty, 4), 36u);
  EXPECT_EQ(std::memcmp(empty.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(u32_at(empty, 16), 16u);
  EXPECT_EQ(u16_at(empty, 20), 1u);
  EXPECT_EQ(u16_at(empty, 22), 1u);
  EXPECT_EQ(u32_at(empty, 24), 16000u);
  EXPECT_EQ(u32_at(empty, 28), 32000u);
  EXPECT_EQ(u16_at(empty, 32), 2u);
  EXPECT_EQ(u16_at(empty, 34), 16u);
  EXPECT_EQ(std::memcmp(empty.data() + 36, "data", 4), 0);
  EXPECT_EQ(u32_at(empty, 40), 0u);

  const float samples[] = {2.0f, -3.0f, 0.5f, 0.0f, -1.0f};
  const auto wav = encode_wav_pcm16(samples, 5, 8000);
  ASSERT_EQ(wav.size(), 54u);
  EXPECT_EQ(u32_at(wav, 4), 46u);
  EXPECT_EQ(u32_at(wav, 24), 8000u);
  EXPECT_EQ(u32_at(wav, 28), 16000u);
  EXPECT_EQ(u32_at(wav, 40), 10u);
  const std::int16_t expected[] = {32767, -32767, 16384, 0, -32767};
  for (int i = 0; i < 5; ++i) {
    // Cast back to signed, so that 0x8001 reads as -32767.
    EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 44 + 2 * i)), expected[i]) << i;
  }
}

}  // namespace
}  // namespace captions
