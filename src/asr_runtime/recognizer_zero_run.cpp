#include "asr_runtime/recognizer_zero_run.h"

namespace captions {

namespace {

// Samples per feature frame (10 ms): a cycle has to cover whole frames.
constexpr std::size_t kFrameShiftSamples = 160;

}  // namespace

std::vector<bool> RecognizerZeroRun::find_cycle() const {
  const std::size_t known = gaps_.size();
  for (std::size_t count = 1; count * kRepeatsSeen <= known; ++count) {
    bool repeats = true;
    for (std::size_t i = 0; i + count < known && repeats; ++i) repeats = gaps_[i] == gaps_[i + count];
    if (!repeats) continue;
    std::vector<bool> cycle;
    for (std::size_t i = known - count; i < known; ++i) {
      cycle.insert(cycle.end(), static_cast<std::size_t>(gaps_[i] - 1), false);
      cycle.push_back(true);
    }
    if (cycle.size() * block_size_ % kFrameShiftSamples == 0) return cycle;
  }
  return {};
}

bool RecognizerZeroRun::may_skip(std::size_t samples, bool text_empty) {
  if (samples == 0 || samples != block_size_) return false;
  if (skipping_) return true;
  // Start right after an endpoint: the cycle is known from there.
  if (!text_empty || zero_samples_ < kSettledSamples || blocks_since_endpoint_ != 0 || !endpoint_seen_) {
    return false;
  }
  cycle_ = find_cycle();
  return !cycle_.empty();
}

bool RecognizerZeroRun::skip() {
  if (!skipping_) {
    skipping_ = true;
    skipped_ = 0;
  }
  const bool endpoint = cycle_[skipped_ % cycle_.size()];
  ++skipped_;
  ++blocks_skipped_total_;
  return endpoint;
}

std::int64_t RecognizerZeroRun::take_replay() {
  if (!skipping_) return 0;
  skipping_ = false;
  // Whole cycles left out change nothing; the rest is heard as replayed,
  // counted from the endpoint skipping began after.
  blocks_since_endpoint_ = 0;
  return static_cast<std::int64_t>(skipped_ % cycle_.size());
}

void RecognizerZeroRun::heard(std::size_t samples, bool zeros, bool endpoint) {
  if (!zeros) {
    clear();
    return;
  }
  zero_samples_ += static_cast<std::int64_t>(samples);
  if (zero_samples_ <= kRecordAfterSamples) return;
  if (samples != block_size_) {
    // Cycles are counted in blocks of one size.
    block_size_ = samples;
    endpoint_seen_ = false;
    blocks_since_endpoint_ = 0;
    gaps_.clear();
  }
  ++blocks_since_endpoint_;
  if (!endpoint) return;
  if (endpoint_seen_) {
    gaps_.push_back(blocks_since_endpoint_);
    if (gaps_.size() > kMaxGapsKept) gaps_.pop_front();
  }
  endpoint_seen_ = true;
  blocks_since_endpoint_ = 0;
}

void RecognizerZeroRun::clear() {
  const std::int64_t total = blocks_skipped_total_;
  *this = RecognizerZeroRun();
  blocks_skipped_total_ = total;
}

}  // namespace captions
