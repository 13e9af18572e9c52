// The memoised sincos: bit-identical to the C library's, and the one the
// speech library's feature extraction actually calls.
#include "asr_runtime/sincos_memo.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "support/fixtures.h"

namespace captions {
namespace {

using SincosFunction = void (*)(double, double*, double*);

// Compares the representation, since == would call NaN unequal to itself and 0.0 equal to -0.0,
// and all of these are among the arguments tested.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The memo takes over sincos only in builds that have it, and it is known
// to do so (and to find the C library's own behind it) with glibc alone.
class SincosMemo : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(TALLOWIN_SINCOS_MEMO)
    GTEST_SKIP() << "built with TALLOWIN_SINCOS_MEMO off: sincos is the C library's own";
#elif !defined(__GLIBC__)
    GTEST_SKIP() << "the C library is not glibc: the memo is not known to take its sincos' place";
#endif
  }
};

TEST_F(SincosMemo, AnswersBitForBitAsTheCLibraryAskedOnceOrAgain) {
  const auto library = reinterpret_cast<SincosFunction>(::dlsym(RTLD_NEXT, "sincos"));
  ASSERT_NE(library, nullptr);
  std::vector<double> arguments = {0.0,    -0.0,   1e-310, -1e-310, 1e300, -1e300,
                                   M_PI,   -M_PI,  2 * M_PI / 400, std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> angle(-20.0, 20.0);
  for (int i = 0; i < 20000; ++i) arguments.push_back(angle(rng));
  // Exact twiddle angles, as an FFT of 400 points asks for them.
  for (int k = 0; k < 400; ++k) arguments.push_back(static_cast<float>(2 * M_PI * k / 400));

  for (int round = 0; round < 2; ++round) {
    for (const double x : arguments) {
      double s = 0, c = 0, expected_s = 0, expected_c = 0;
      ::sincos(x, &s, &c);
      library(x, &expected_s, &expected_c);
      ASSERT_TRUE(same_bits(s, expected_s) && same_bits(c, expected_c)) << "x=" << x << " round " << round;
    }
  }
  EXPECT_GT(sincos_memo_thread_hits(), 0u);
}

TEST_F(SincosMemo, ServesTheSpeechLibrarysFeatureExtraction) {
  AsrRuntime runtime;
  std::string error;
  ASSERT_TRUE(runtime.init(AsrRuntimeConfig{testing::standard_paths(), 2, {}, true, 0.55f, 20.0f}, &error))
      << error;
  const std::vector<float> speech = testing::read_speech("en_two_sentences.wav");
  const std::vector<float> sentence = testing::slice_seconds(speech, 4.9, 8.0);
  const std::uint64_t hits_before = sincos_memo_thread_hits();
  const std::uint64_t misses_before = sincos_memo_thread_misses();
  ASSERT_EQ(runtime.refine_qwen06b(sentence.data(), sentence.size()), "hello world");
  const double hits = static_cast<double>(sincos_memo_thread_hits() - hits_before);
  const double misses = static_cast<double>(sincos_memo_thread_misses() - misses_before);
  RecordProperty("sincos_hits", std::to_string(hits));
  RecordProperty("sincos_misses", std::to_string(misses));
  // Nearly every call repeats an angle asked before.
  EXPECT_GT(hits, 0.95 * (hits + misses)) << "hits " << hits << " misses " << misses;
}

}  // namespace
}  // namespace captions
