#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace captions {

// The cheap level measure that lets the speech models rest: the RMS of each
// 20 ms piece of the stream against a wake level. Pieces lie on a fixed
// grid from the first sample; positions count samples since the last clear.
class PieceLevels {
 public:
  static constexpr std::size_t kPieceSamples = 320;

  // Loud pieces older than `remembered_samples` are forgotten.
  PieceLevels(float wake_level_dbfs, std::int64_t remembered_samples);

  void add(const float* samples, std::size_t count);
  void clear();

  // Whether a piece that overlaps [first, end) reaches the wake level. The
  // piece still being filled counts once it holds half its samples.
  bool loud(std::int64_t first, std::int64_t end) const;

 private:
  void close_piece();

  double wake_mean_square_;
  std::int64_t remembered_;
  std::int64_t position_ = 0;
  double partial_sum_ = 0;
  std::size_t partial_count_ = 0;
  // Starts of the loud pieces of the last few seconds, oldest first.
  std::deque<std::int64_t> loud_starts_;
};

}  // namespace captions
