/*
 * Resamples by linear interpolation, either a whole buffer at once or piece by piece. Output j
 * reads source position j / ratio and blends the two samples around it. LinearResampler keeps
 * absolute positions across calls, with window_ holding just the input that later outputs still
 * need; push emits what is already certain, and finish, called after the last push, emits the
 * tail.
 */
#include "wav/resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace captions {

namespace {

double ratio_of(std::uint32_t from_rate, std::uint32_t to_rate) {
  return static_cast<double>(to_rate) / static_cast<double>(from_rate);
}

// Output sample at source position `p` between x0 (at i0) and x1.
float interpolate(double p, std::size_t i0, double x0, double x1) {
  return static_cast<float>(x0 + (p - static_cast<double>(i0)) * (x1 - x0));
}

}  // namespace

std::uint64_t resampled_length(std::uint64_t count, std::uint32_t from_rate, std::uint32_t to_rate) {
  // Rounds down: 10 samples from 48000 to 16000 give 3, not 4.
  return static_cast<std::uint64_t>(std::floor(ratio_of(from_rate, to_rate) * static_cast<double>(count)));
}

std::vector<float> resample_linear(const std::vector<float>& in, std::uint32_t from_rate,
                                   std::uint32_t to_rate) {
  if (from_rate == to_rate || in.empty()) return in;
  const double ratio = ratio_of(from_rate, to_rate);
  const std::size_t n = static_cast<std::size_t>(resampled_length(in.size(), from_rate, to_rate));
  const std::size_t last = in.size() - 1;
  std::vector<float> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double p = static_cast<double>(j) / ratio;
    std::size_t i0 = static_cast<std::size_t>(p);
    std::size_t i1 = i0 + 1;
    if (i0 > last) i0 = last;
    // Past the last sample both indices become `last`, so the difference in interpolate is zero
    // and the last sample is repeated.
    if (i1 > last) i1 = last;
    out[j] = interpolate(p, i0, in[i0], in[i1]);
  }
  return out;
}

LinearResampler::LinearResampler(std::uint32_t from_rate, std::uint32_t to_rate)
    : from_rate_(from_rate), to_rate_(to_rate), ratio_(ratio_of(from_rate, to_rate)) {}

// window_[0] is input sample number window_start_, hence the subtraction on each read. `last_in`
// is the index to clamp to.
void LinearResampler::emit(std::uint64_t total_out, std::uint64_t last_in, std::vector<float>& out) {
  const std::uint64_t received = window_start_ + window_.size();
  for (; next_out_ < total_out; ++next_out_) {
    const double p = static_cast<double>(next_out_) / ratio_;
    const std::uint64_t i0 = std::min<std::uint64_t>(static_cast<std::uint64_t>(p), last_in);
    const std::uint64_t i1 = std::min<std::uint64_t>(i0 + 1, last_in);
    // next_out_ is not advanced here, so a later call retries this same output.
    if (i1 >= received) break;  // its right neighbour comes with the next piece
    out.push_back(interpolate(p, static_cast<std::size_t>(i0), window_[i0 - window_start_],
                              window_[i1 - window_start_]));
  }
  // Input before what the next output reads is done with.
  const std::uint64_t next_reads = static_cast<std::uint64_t>(static_cast<double>(next_out_) / ratio_);
  // The cap at `received` keeps the erase within the window.
  const std::uint64_t keep_from = std::min(next_reads, received);
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(keep_from - window_start_));
  window_start_ = keep_from;
}

void LinearResampler::push(const float* in, std::size_t count, std::vector<float>& out) {
  if (from_rate_ == to_rate_) {
    out.insert(out.end(), in, in + count);
    return;
  }
  window_.insert(window_.end(), in, in + count);
  // Only samples that the output of the whole input will hold, and only
  // those not at its end, where the clamping depends on where it ends.
  const std::uint64_t received = window_start_ + window_.size();
  // The huge `last_in` turns clamping off. From 16000 to 32000, pushing 2 samples allows 4
  // outputs, but output 2 sits at position 1 and needs sample 2, so only outputs 0 and 1 appear
  // and sample 1 is kept. finish then clamps to sample 1 and emits outputs 2 and 3.
  emit(resampled_length(received, from_rate_, to_rate_), std::numeric_limits<std::uint64_t>::max(), out);
}

void LinearResampler::finish(std::vector<float>& out) {
  const std::uint64_t received = window_start_ + window_.size();
  // With equal rates push has already copied everything, so there is no tail.
  if (from_rate_ == to_rate_ || received == 0) return;
  emit(resampled_length(received, from_rate_, to_rate_), received - 1, out);
}

}  // namespace captions
