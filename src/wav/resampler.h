#pragma once

#include <cstddef>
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

// resample_linear over input that arrives in pieces and whose length is
// known only at its end: the same samples in any split, then finish(), give
// exactly the same output, keeping only the one or two input samples the
// next output still needs.
class LinearResampler {
 public:
  LinearResampler() = default;
  LinearResampler(std::uint32_t from_rate, std::uint32_t to_rate);

  // Takes the next `count` input samples and appends every output sample
  // they complete to `out` (those the whole input will have whatever
  // follows).
  void push(const float* in, std::size_t count, std::vector<float>& out);
  // The input has ended: appends the output samples still owed, which read
  // the last input sample in place of the missing neighbours.
  void finish(std::vector<float>& out);

 private:
  // Appends output samples from next_out_ on while they are below
  // `total_out` and their neighbours (clamped to `last_in`) have arrived.
  void emit(std::uint64_t total_out, std::uint64_t last_in, std::vector<float>& out);

  std::uint32_t from_rate_ = 1;
  std::uint32_t to_rate_ = 1;
  double ratio_ = 1.0;
  std::uint64_t next_out_ = 0;
  std::vector<float> window_;      // input from window_start_ on
  std::uint64_t window_start_ = 0;
};

}  // namespace captions
