#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "common/pcm.h"
#include "speakers/audio_measures.h"
#include "speakers/fft_radix2.h"

namespace captions {
namespace {

constexpr std::size_t kFrame = 256;
constexpr std::size_t kMinSamples = 1024;
constexpr std::size_t kMaxFrames = 40;
constexpr std::size_t kMinFrames = 4;
constexpr double kVoicedRms = 0.008;
// 62.5 Hz bins: 1000-3375 Hz and 4250-7625 Hz.
constexpr std::size_t kLowFirst = 16, kLowLast = 54;
constexpr std::size_t kHighFirst = 68, kHighLast = 122;

// The symmetric Hann window and the transform, built once per process
// (function-local static: thread-safe one-time initialisation).
struct FrameTables {
  std::array<float, kFrame> window{};
  RadixTwoFft fft{kFrame};

  FrameTables() {
    for (std::size_t i = 0; i < kFrame; ++i) {
      const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(kFrame - 1);
      window[i] = static_cast<float>(0.5 * (1.0 - std::cos(phase)));
    }
  }
};

const FrameTables& frame_tables() {
  static const FrameTables tables;
  return tables;
}

}  // namespace

float compute_highband_energy_ratio_16k(const float* samples, std::size_t n) {
  if (samples == nullptr || n < kMinSamples) return -1.0f;
  const FrameTables& tables = frame_tables();
  const std::size_t last_frame = (n - kFrame) / kFrame;
  const std::size_t stride = std::max<std::size_t>(1, (last_frame + 1) / kMaxFrames);

  std::array<std::complex<float>, kFrame> spectrum;
  double low = 0.0;
  double high = 0.0;
  std::size_t analysed = 0;
  for (std::size_t k = 0; k <= last_frame && analysed < kMaxFrames; k += stride) {
    const float* frame = samples + k * kFrame;
    // Quiet frames carry no speech; a frame with NaN or infinite samples
    // would poison both sums, so it is skipped as well.
    const double rms = root_mean_square(frame, kFrame);
    if (!(rms >= kVoicedRms) || !std::isfinite(rms)) continue;
    for (std::size_t i = 0; i < kFrame; ++i) spectrum[i] = {frame[i] * tables.window[i], 0.0f};
    tables.fft.forward(spectrum.data());
    for (std::size_t b = kLowFirst; b <= kLowLast; ++b) low += std::norm(std::complex<double>(spectrum[b]));
    for (std::size_t b = kHighFirst; b <= kHighLast; ++b) high += std::norm(std::complex<double>(spectrum[b]));
    ++analysed;
  }
  if (analysed < kMinFrames) return -1.0f;
  const double total = low + high;
  if (!(total > 1e-12)) return -1.0f;
  return static_cast<float>(high / total);
}

}  // namespace captions
