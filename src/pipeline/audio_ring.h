#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace captions {

// The last 30 s of one 16 kHz track, addressed by absolute sample position
// (samples written since the ring was last cleared).
class AudioRing {
 public:
  static constexpr std::size_t kCapacity = 480000;

  // Appends n samples; a block longer than the ring keeps only its tail.
  void write(const float* samples, std::size_t n);
  // Appends n samples of silence (keeps a track aligned with the others).
  void write_silence(std::size_t n);
  // Copies the retained part of the absolute range [first, end).
  std::vector<float> read(std::int64_t first, std::int64_t end) const;
  // Forgets everything and releases the storage; it is set up again on the
  // next write.
  void clear();

  bool has_samples() const { return !storage_.empty() && filled_ > 0; }
  std::size_t filled() const { return filled_; }
  std::int64_t total() const { return total_; }

 private:
  void ensure_storage();

  std::vector<float> storage_;
  std::size_t write_pos_ = 0;
  std::size_t filled_ = 0;
  std::int64_t total_ = 0;
};

}  // namespace captions
