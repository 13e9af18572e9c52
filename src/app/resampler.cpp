/*
 * Changes the sample rate of a buffer by computing the output length first and then reading each
 * output sample from its fractional source position.
 */
#include "app/resampler.h"

#include <cmath>
#include <cstddef>

namespace captions {

std::uint64_t resampled_length(std::uint64_t count, std::uint32_t from_rate, std::uint32_t to_rate) {
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  return static_cast<std::uint64_t>(std::floor(ratio * static_cast<double>(count)));
}

std::vector<float> resample_linear(const std::vector<float>& in, std::uint32_t from_rate,
                                   std::uint32_t to_rate) {
  // The empty case must leave here, as size() - 1 below would wrap around.
  if (from_rate == to_rate || in.empty()) return in;
  const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
  const std::size_t n = static_cast<std::size_t>(resampled_length(in.size(), from_rate, to_rate));
  const std::size_t last = in.size() - 1;
  std::vector<float> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double p = static_cast<double>(j) / ratio;
    std::size_t i0 = static_cast<std::size_t>(p);
    std::size_t i1 = i0 + 1;
    // Clamping holds the tail at the last sample: {0, 10} from 8000 to 16000 reads positions 0,
    // 0.5, 1 and 1.5 and gives 0, 5, 10, 10.
    if (i0 > last) i0 = last;
    if (i1 > last) i1 = last;
    const double x0 = in[i0];
    const double x1 = in[i1];
    out[j] = static_cast<float>(x0 + (p - static_cast<double>(i0)) * (x1 - x0));
  }
  return out;
}

}  // namespace captions
