/*
 * Keeps the stream's tail in one contiguous buffer, with the bounds of the blocks it arrived in.
 */
#include "asr_runtime/recent_audio.h"

#include <algorithm>

namespace captions {

void RecentAudio::append(const float* samples, std::size_t count) {
  if (count == 0) return;
  // Trimming leaves keep_ samples once the block is in: with keep_ 100, 150 held and 60 arriving,
  // 40 stay. A block of keep_ or more displaces everything held.
  if (samples_.size() + count > 2 * keep_) {
    const std::size_t kept = std::min(samples_.size(), keep_ > count ? keep_ - count : 0);
    samples_.erase(samples_.begin(), samples_.end() - static_cast<std::ptrdiff_t>(kept));
  }
  if (count > 2 * keep_) {
    samples += count - keep_;
    samples_.assign(samples, samples + keep_);
  } else {
    samples_.insert(samples_.end(), samples, samples + count);
  }
  blocks_.push_back({end_, end_ + static_cast<std::int64_t>(count)});
  // begin() is derived from end_, so end_ must advance before outdated blocks are dropped.
  end_ += static_cast<std::int64_t>(count);
  while (!blocks_.empty() && blocks_.front().end <= begin()) blocks_.pop_front();
}

void RecentAudio::clear() {
  samples_.clear();
  blocks_.clear();
  end_ = 0;
}

std::vector<RecentAudio::Block> RecentAudio::blocks_from(std::int64_t position) const {
  std::vector<Block> out;
  position = std::max(position, begin());
  for (const Block& block : blocks_) {
    if (block.end <= position) continue;
    out.push_back({std::max(block.start, position), block.end});
  }
  return out;
}

}  // namespace captions
