#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace captions {

// The last few seconds of the stream as it arrived, block by block, so
// that a model that rested can hear them when it wakes. Positions count
// samples appended since the last clear.
class RecentAudio {
 public:
  // One block as it was handed in: [start, end).
  struct Block {
    std::int64_t start = 0;
    std::int64_t end = 0;
  };

  explicit RecentAudio(std::size_t keep_samples) : keep_(keep_samples) {}

  void append(const float* samples, std::size_t count);
  void clear();

  std::int64_t begin() const { return end_ - static_cast<std::int64_t>(samples_.size()); }
  std::int64_t end() const { return end_; }
  // The kept samples from `position` on (begin() <= position <= end()).
  const float* at(std::int64_t position) const {
    return samples_.data() + (position - begin());
  }
  // The kept blocks that end after `position`, the first one cut to start
  // there.
  std::vector<Block> blocks_from(std::int64_t position) const;

 private:
  std::size_t keep_;
  // Up to twice keep_ samples, so that dropping the oldest is amortised.
  std::vector<float> samples_;
  std::deque<Block> blocks_;
  std::int64_t end_ = 0;
};

}  // namespace captions
