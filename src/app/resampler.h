#pragma once

#include <cstdint>
#include <vector>

namespace captions {

// Number of samples resample_linear gives: floor(count * to / from).
std::uint64_t resampled_length(std::uint64_t count, std::uint32_t from_rate, std::uint32_t to_rate);

// Linear interpolation from `from_rate` to `to_rate` (no low-pass filter):
// output sample j reads source position j * from / to, between the two
// neighbouring samples (clamped to the last one), in double precision.
// `from_rate` must not be 0; equal rates copy the input.
std::vector<float> resample_linear(const std::vector<float>& in, std::uint32_t from_rate,
                                   std::uint32_t to_rate);

}  // namespace captions
