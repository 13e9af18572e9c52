/*
 * Tests the signal and vector measures that speaker labelling rests on: choosing a speaker from
 * two track levels, the FFT, the share of energy in the high band, and normalising and comparing
 * embeddings. Inputs are generated in place, as constant levels, sines and seeded noise, so the
 * expected values follow from arithmetic rather than from recordings. Much of the code covers
 * input that cannot be measured, where each function has its own fixed answer: "remote", a size of
 * 0, -1, false with the vector untouched, or a cosine of 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "speakers/audio_measures.h"
#include "speakers/embedding_vectors.h"
#include "speakers/fft_radix2.h"

namespace captions {
namespace {

// A constant signal has exactly the given RMS.
std::vector<float> level(std::size_t n, float rms) { return std::vector<float>(n, rms); }

// Sampled at 16000 Hz, the rate the high-band measure expects; hz therefore has to stay below 8000
// to avoid aliasing.
std::vector<float> sine(std::size_t n, double hz, float amplitude) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0));
  }
  return x;
}

// The seed fixes the samples, so the tolerances used below are met or missed the same way on each
// run with one standard library.
std::vector<float> white_noise(std::size_t n, float amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

TEST(DualTrackTest, ChoosesSpeakerFromTrackLevels) {
  struct Case {
    const char* name;
    float system_rms;  // negative: null pointer
    float mic_rms;     // negative: null pointer
    const char* expected;
  };
  // The mic must win by a clear margin: 0.01 against 0.009 is about 1.1 times and stays "remote",
  // while 0.01 against 0.007 is about 1.4 times and gives "me". At quiet levels 1.3 times is not
  // enough, but 3 times is.
  const Case cases[] = {
      {"both silent", 0.0f, 0.0f, "remote"},
      {"mic speaking, system silent", 0.0f, 0.01f, "me"},
      {"system nearly as loud as mic", 0.009f, 0.01f, "remote"},
      {"mic clearly louder than speaking system", 0.007f, 0.01f, "me"},
      {"quiet mic above quiet system", 0.001f, 0.003f, "me"},
      {"quiet mic not clearly above quiet system", 0.001f, 0.0013f, "remote"},
      {"null mic, silent system", 0.0f, -1.0f, "remote"},
      {"null system, speaking mic", -1.0f, 0.01f, "me"},
      {"both null", -1.0f, -1.0f, "remote"},
  };
  const std::size_t n = 1600;
  for (const Case& c : cases) {
    // A negative level marks a null track, so it is raised to 0 here just to build a buffer; the
    // call below passes nullptr in its place.
    const std::vector<float> system = level(n, std::max(c.system_rms, 0.0f));
    const std::vector<float> mic = level(n, std::max(c.mic_rms, 0.0f));
    EXPECT_EQ(classify_dual_track_segment(c.system_rms < 0 ? nullptr : system.data(),
                                          c.mic_rms < 0 ? nullptr : mic.data(), n),
              c.expected)
        << c.name;
  }
  const std::vector<float> loud = level(4, 0.5f);
  // With zero samples there is no level to measure, so even a valid pointer to loud audio gives
  // the default.
  EXPECT_EQ(classify_dual_track_segment(nullptr, loud.data(), 0), "remote");
}

TEST(FftTest, MatchesDirectTransform) {
  const std::size_t n = 256;
  std::vector<std::complex<float>> data(n);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (auto& v : data) v = {dist(rng), dist(rng)};
  std::vector<std::complex<double>> expected(n);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t t = 0; t < n; ++t) {
      // Reducing k * t modulo n leaves the result unchanged, as the exponential repeats every n
      // steps, and keeps the angle small and accurate: 255 * 255 = 65025 becomes 1.
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(k * t % n) / static_cast<double>(n);
      expected[k] += std::complex<double>(data[t]) * std::polar(1.0, angle);
    }
  }
  RadixTwoFft fft(n);
  // Transforms in place, so the expected values had to be computed from data before this call.
  // They are unscaled sums, which means forward() must not divide by n.
  fft.forward(data.data());
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_NEAR(data[k].real(), expected[k].real(), 1e-3) << k;
    EXPECT_NEAR(data[k].imag(), expected[k].imag(), 1e-3) << k;
  }
  // 100 is not a power of two; the object reports this through size 0.
  EXPECT_EQ(RadixTwoFft(100).size(), 0u);
}

TEST(HighbandRatioTest, SeparatesNarrowbandFromWideband) {
  const std::vector<float> low_tone = sine(32000, 1000.0, 0.1f);
  // The lower bound matters: -1, the answer for unmeasurable input, would also pass the check for
  // less than 0.001.
  EXPECT_GE(compute_highband_energy_ratio_16k(low_tone.data(), low_tone.size()), 0.0f);
  EXPECT_LT(compute_highband_energy_ratio_16k(low_tone.data(), low_tone.size()), 0.001f);

  const std::vector<float> high_tone = sine(32000, 6000.0, 0.1f);
  EXPECT_GT(compute_highband_energy_ratio_16k(high_tone.data(), high_tone.size()), 0.999f);

  // White noise spreads evenly over bins: the high band is 55 of the 94.
  const std::vector<float> noise = white_noise(160000, 0.3f, 11);
  EXPECT_NEAR(compute_highband_energy_ratio_16k(noise.data(), noise.size()), 55.0 / 94.0, 0.04);
}

TEST(HighbandRatioTest, UnmeasurableInputGivesMinusOne) {
  const std::vector<float> noise = white_noise(1023, 0.3f, 3);
  // One sample short of the 1024 minimum. The silent buffer below has the full length, so there it
  // is the lack of energy that gives -1.
  EXPECT_EQ(compute_highband_energy_ratio_16k(noise.data(), 1023), -1.0f);
  EXPECT_EQ(compute_highband_energy_ratio_16k(nullptr, 4096), -1.0f);
  const std::vector<float> silence(1024, 0.0f);
  EXPECT_EQ(compute_highband_energy_ratio_16k(silence.data(), silence.size()), -1.0f);

  // Ten frames, of which only the first `voiced` carry sound: four are the
  // minimum for a measurement.
  for (std::size_t voiced : {3u, 4u}) {
    std::vector<float> x(2560, 0.0f);
    // Frames are 256 samples long, so 3 voiced frames are 768 samples of sound and 4 are 1024. The
    // total length is the same in both rounds, which leaves the voiced count as the only
    // difference.
    const std::vector<float> sound = white_noise(256 * voiced, 0.3f, 5);
    std::copy(sound.begin(), sound.end(), x.begin());
    const float ratio = compute_highband_energy_ratio_16k(x.data(), x.size());
    if (voiced == 3) {
      EXPECT_EQ(ratio, -1.0f);
    } else {
      EXPECT_GT(ratio, 0.3f);
    }
  }

  std::vector<float> broken = white_noise(16000, 0.3f, 9);
  // Any 256 consecutive samples contain one of these NaNs, so no frame is usable wherever it
  // starts.
  for (std::size_t i = 0; i < broken.size(); i += 256) broken[i] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(compute_highband_energy_ratio_16k(broken.data(), broken.size()), -1.0f);
}

TEST(HighbandRatioTest, LooksAtFortyFramesSpreadOverLongInput) {
  // Sound only in the second half of 60 s: a stride over the whole input
  // finds it; looking at the first 40 frames only would not.
  std::vector<float> x(16000 * 60, 0.0f);
  const std::vector<float> noise = white_noise(x.size() / 2, 0.3f, 13);
  std::copy(noise.begin(), noise.end(), x.begin() + static_cast<std::ptrdiff_t>(x.size() / 2));
  EXPECT_NEAR(compute_highband_energy_ratio_16k(x.data(), x.size()), 55.0 / 94.0, 0.06);
}

TEST(HighbandRatioTest, ConcurrentFirstCallsAgree) {
  // Run alone (as CTest does), this is the process's first use of the
  // shared window table, built while both threads ask for it.
  const std::vector<float> noise = white_noise(32000, 0.3f, 17);
  float results[2] = {0.0f, 0.0f};
  // Each thread writes its own array element, and join() comes before the comparison, so the
  // results themselves need no lock.
  std::thread other([&] { results[1] = compute_highband_energy_ratio_16k(noise.data(), noise.size()); });
  results[0] = compute_highband_energy_ratio_16k(noise.data(), noise.size());
  other.join();
  EXPECT_EQ(results[0], results[1]);
  // Rules out that both calls agree merely because both returned -1.
  EXPECT_GT(results[0], 0.4f);
}

TEST(EmbeddingVectorsTest, NormalisesOnlyUsableVectors) {
  std::vector<float> v{3.0f, 4.0f};
  ASSERT_TRUE(l2_normalize_embedding(v));
  EXPECT_FLOAT_EQ(v[0], 0.6f);
  EXPECT_FLOAT_EQ(v[1], 0.8f);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Rejected are empty, non-finite and zero vectors, and also one whose length of 1e-7 is too
  // small to divide by reliably.
  for (std::vector<float> bad : {std::vector<float>{}, std::vector<float>{1.0f, nan}, std::vector<float>{inf, 1.0f},
                                 std::vector<float>{0.0f, 0.0f}, std::vector<float>{1e-7f, 0.0f}}) {
    std::vector<float> copy = bad;
    EXPECT_FALSE(l2_normalize_embedding(copy));
    ASSERT_EQ(copy.size(), bad.size());
    for (std::size_t i = 0; i < bad.size(); ++i) {
      // A rejected vector must come back unchanged. NaN never equals itself, so those elements
      // need the separate check.
      EXPECT_TRUE(copy[i] == bad[i] || (std::isnan(copy[i]) && std::isnan(bad[i])));
    }
  }
}

TEST(EmbeddingVectorsTest, CosineOfNormalisedVectors) {
  std::vector<float> a(192);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)) + 0.1);
  ASSERT_TRUE(l2_normalize_embedding(a));
  // Rounding can push the dot product of a unit vector with itself slightly above 1; the clamp
  // keeps the result within range.
  EXPECT_LE(cosine_similarity_normalized(a, a), 1.0f);
  EXPECT_NEAR(cosine_similarity_normalized(a, a), 1.0f, 1e-6);
  std::vector<float> minus = a;
  for (float& x : minus) x = -x;
  EXPECT_NEAR(cosine_similarity_normalized(a, minus), -1.0f, 1e-6);
  // Lengths 191 and 192 cannot be compared and give 0, as do two empty vectors. A caller sees this
  // as "not similar" and needs no separate error path.
  EXPECT_EQ(cosine_similarity_normalized(a, std::vector<float>(191, 0.1f)), 0.0f);
  EXPECT_EQ(cosine_similarity_normalized({}, {}), 0.0f);
  // Not normalised by the function: the clamp caps the result.
  EXPECT_EQ(cosine_similarity_normalized({2.0f, 0.0f}, {3.0f, 0.0f}), 1.0f);
}

}  // namespace
}  // namespace captions
