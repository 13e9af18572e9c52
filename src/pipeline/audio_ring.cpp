/*
 * Keeps the newest samples in a fixed circular buffer and finds them again by absolute position.
 * write_pos_ is the next slot to fill and filled_ the number of valid slots behind it, while
 * total_ counts all samples appended since the last clear, overwritten ones included, so the
 * oldest readable position is total_ - filled_. Both writers must keep the three in step, or
 * read() would return the wrong audio.
 */
#include "pipeline/audio_ring.h"

#include <algorithm>
#include <cstring>

namespace captions {

void AudioRing::ensure_storage() {
  if (storage_.size() != kCapacity) storage_.assign(kCapacity, 0.0f);
}

void AudioRing::write(const float* samples, std::size_t n) {
  if (samples == nullptr || n == 0) return;
  ensure_storage();
  if (n >= kCapacity) {
    std::memcpy(storage_.data(), samples + (n - kCapacity), kCapacity * sizeof(float));
    write_pos_ = 0;
    filled_ = kCapacity;
  } else {
    const std::size_t first = std::min(n, kCapacity - write_pos_);
    std::memcpy(storage_.data() + write_pos_, samples, first * sizeof(float));
    if (first < n) std::memcpy(storage_.data(), samples + first, (n - first) * sizeof(float));
    write_pos_ = (write_pos_ + n) % kCapacity;
    filled_ = std::min(filled_ + n, kCapacity);
  }
  total_ += static_cast<std::int64_t>(n);
}

void AudioRing::write_silence(std::size_t n) {
  if (n == 0) return;
  ensure_storage();
  const std::size_t kept = std::min(n, kCapacity);
  // Zeroing the `kept` slots that end at the new write position is the same
  // as writing n zeros.
  const std::size_t start = (write_pos_ + (n - kept)) % kCapacity;
  // With write_pos_ 0 and n 500000, start is 20000: 460000 slots are zeroed from there and the
  // other 20000 from slot 0.
  const std::size_t first = std::min(kept, kCapacity - start);
  std::fill_n(storage_.begin() + static_cast<std::ptrdiff_t>(start), first, 0.0f);
  std::fill_n(storage_.begin(), kept - first, 0.0f);
  write_pos_ = (write_pos_ + n) % kCapacity;
  filled_ = std::min(filled_ + n, kCapacity);
  total_ += static_cast<std::int64_t>(n);
}

std::vector<float> AudioRing::read(std::int64_t first, std::int64_t end) const {
  if (storage_.empty() || filled_ == 0 || first >= end) return {};
  const std::int64_t oldest = total_ - static_cast<std::int64_t>(filled_);
  first = std::max(first, oldest);
  end = std::min(end, total_);
  if (first >= end) return {};
  const auto count = static_cast<std::size_t>(end - first);
  // The oldest sample's slot plus the distance to `first`; adding kCapacity before subtracting
  // filled_ keeps the unsigned sum from wrapping.
  const std::size_t start =
      (write_pos_ + kCapacity - filled_ + static_cast<std::size_t>(first - oldest)) % kCapacity;
  std::vector<float> out(count);
  const std::size_t head = std::min(count, kCapacity - start);
  std::memcpy(out.data(), storage_.data() + start, head * sizeof(float));
  if (head < count) std::memcpy(out.data() + head, storage_.data(), (count - head) * sizeof(float));
  return out;
}

void AudioRing::clear() {
  // Swapping with an empty vector gives the memory back, which storage_.clear() would not.
  std::vector<float>().swap(storage_);
  write_pos_ = 0;
  filled_ = 0;
  total_ = 0;
}

}  // namespace captions
