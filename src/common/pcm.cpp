#include "common/pcm.h"

#include <cmath>
#include <cstring>

namespace captions {

double root_mean_square(const float* samples, std::size_t count) {
  if (samples == nullptr || count == 0) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
  return std::sqrt(sum / static_cast<double>(count));
}

namespace {

void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Whole-vector arithmetic: the scalar form with its NaN-aware compares does
// not vectorise under the default trapping-math rules, so the lanes are
// written out explicitly (GCC/Clang vector extensions).
constexpr std::size_t kLanes = 4;
using FloatLanes = float __attribute__((vector_size(kLanes * sizeof(float))));
using IntLanes = std::int32_t __attribute__((vector_size(kLanes * sizeof(std::int32_t))));
using ShortLanes = std::int16_t __attribute__((vector_size(kLanes * sizeof(std::int16_t))));

// Clamp to [-1, 1] (NaN to 0), scale by 32767 and round to an integral
// value, then narrow. Adding and removing 1.5 * 2^23 rounds any |v| < 2^22
// in the current rounding mode (nearest, ties to even), exactly as nearbyint
// would.
ShortLanes convert_lanes(FloatLanes v) {
  constexpr float kRoundMagic = 12582912.0f;
  const FloatLanes lo = FloatLanes{} - 1.0f;
  const FloatLanes hi = FloatLanes{} + 1.0f;
  v = v < lo ? lo : v;
  v = v > hi ? hi : v;
  v = v == v ? v : FloatLanes{};
  v *= 32767.0f;
  v = (v + kRoundMagic) - kRoundMagic;
  return __builtin_convertvector(__builtin_convertvector(v, IntLanes), ShortLanes);
}

}  // namespace

void float_to_pcm16(const float* samples, std::size_t count, std::int16_t* out) {
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    FloatLanes v;
    std::memcpy(&v, samples + i, sizeof v);
    const ShortLanes pcm = convert_lanes(v);
    std::memcpy(out + i, &pcm, sizeof pcm);
  }
  if (i < count) {
    FloatLanes v{};
    std::memcpy(&v, samples + i, (count - i) * sizeof(float));
    const ShortLanes pcm = convert_lanes(v);
    std::memcpy(out + i, &pcm, (count - i) * sizeof(std::int16_t));
  }
}

std::vector<std::uint8_t> encode_wav_pcm16(const float* samples, std::size_t count,
                                           int sample_rate) {
  const auto data_bytes = static_cast<std::uint32_t>(2 * count);
  const auto rate = static_cast<std::uint32_t>(sample_rate);
  std::vector<std::uint8_t> wav(44 + 2 * count);
  std::uint8_t* h = wav.data();
  std::memcpy(h + 0, "RIFF", 4);
  put_u32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // PCM
  put_u16(h + 22, 1);  // mono
  put_u32(h + 24, rate);
  put_u32(h + 28, 2 * rate);
  put_u16(h + 32, 2);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);

  std::vector<std::int16_t> pcm(count);
  float_to_pcm16(samples, count, pcm.data());
  for (std::size_t i = 0; i < count; ++i) {
    put_u16(h + 44 + 2 * i, static_cast<std::uint16_t>(pcm[i]));
  }
  return wav;
}

}  // namespace captions
