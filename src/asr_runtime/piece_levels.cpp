/*
 * Sums squares over fixed pieces of the stream and remembers only where the loud ones start, so a
 * range can be judged later without its audio. Old starts are dropped at the beginning of each
 * add(), before new pieces close.
 */
#include "asr_runtime/piece_levels.h"

#include <cmath>

namespace captions {

// The level becomes a mean square, so pieces are compared without a root or logarithm: -40 dBFS
// gives 0.0001, an RMS of 0.01.
PieceLevels::PieceLevels(float wake_level_dbfs, std::int64_t remembered_samples)
    : wake_mean_square_(std::pow(10.0, static_cast<double>(wake_level_dbfs) / 10.0)),
      remembered_(remembered_samples) {}

void PieceLevels::add(const float* samples, std::size_t count) {
  // Pieces of this block are all kept until the next one, however long it
  // is.
  while (!loud_starts_.empty() && loud_starts_.front() < position_ - remembered_) {
    loud_starts_.pop_front();
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double x = samples[i];
    partial_sum_ += x * x;
    ++position_;
    if (++partial_count_ == kPieceSamples) close_piece();
  }
}

void PieceLevels::close_piece() {
  if (partial_sum_ >= wake_mean_square_ * static_cast<double>(kPieceSamples)) {
    loud_starts_.push_back(position_ - static_cast<std::int64_t>(kPieceSamples));
  }
  partial_sum_ = 0;
  partial_count_ = 0;
}

void PieceLevels::clear() {
  position_ = 0;
  partial_sum_ = 0;
  partial_count_ = 0;
  loud_starts_.clear();
}

bool PieceLevels::loud(std::int64_t first, std::int64_t end) const {
  const auto piece = static_cast<std::int64_t>(kPieceSamples);
  // Starts ascend, so the search from the newest stops at the first piece ending by `first`.
  for (auto it = loud_starts_.rbegin(); it != loud_starts_.rend(); ++it) {
    if (*it + piece <= first) break;
    if (*it < end) return true;
  }
  const std::int64_t partial_start = position_ - static_cast<std::int64_t>(partial_count_);
  return partial_count_ >= kPieceSamples / 2 && partial_start < end && position_ > first &&
         partial_sum_ >= wake_mean_square_ * static_cast<double>(partial_count_);
}

}  // namespace captions
