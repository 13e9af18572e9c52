#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace captions {

// The engine's audio everywhere: 16 kHz mono.
inline constexpr int kSampleRate = 16000;
inline constexpr int kSamplesPerMs = kSampleRate / 1000;

// sqrt of the mean of the squares, summed in double in sample order; 0 for
// no samples.
double root_mean_square(const float* samples, std::size_t count);

// Float samples to signed 16-bit: clamp to [-1, 1], scale by 32767 (so the
// result is symmetric), round to nearest with ties to even. NaN becomes 0.
// Vectorises; the result equals the scalar rule exactly.
void float_to_pcm16(const float* samples, std::size_t count, std::int16_t* out);

// A complete mono 16-bit PCM WAV file (44-byte header, then the samples
// converted as float_to_pcm16 does), all fields little-endian.
std::vector<std::uint8_t> encode_wav_pcm16(const float* samples, std::size_t count,
                                           int sample_rate);

}  // namespace captions
