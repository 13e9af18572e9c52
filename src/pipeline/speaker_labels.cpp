/*
 * Forwards each call to one shared clusterer while holding the mutex for the whole call, so
 * labelling, limit changes and re-clustering never overlap.
 */
#include "pipeline/speaker_labels.h"

#include "speakers/diarizer_config.h"

namespace captions {

SpeakerLabels::SpeakerLabels() : clusterer_(DiarizerConfig{}) {}

void SpeakerLabels::reset(std::uint64_t max_speakers) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clearing and the new limit share one lock, so no assign() can run between them.
  clusterer_.reset();
  clusterer_.set_max_speakers(static_cast<std::size_t>(max_speakers));
}

// Changes the limit without clearing the clusterer, unlike reset().
void SpeakerLabels::set_max_speakers(std::uint64_t max_speakers) {
  std::lock_guard<std::mutex> lock(mutex_);
  clusterer_.set_max_speakers(static_cast<std::size_t>(max_speakers));
}

std::string SpeakerLabels::assign(std::uint64_t utterance_id, std::int64_t start_ms,
                                  std::int64_t end_ms, const std::string& channel,
                                  const std::vector<float>& embedding, float highband_ratio) {
  std::lock_guard<std::mutex> lock(mutex_);
  return clusterer_.assign_online(utterance_id, start_ms, end_ms, channel, embedding,
                                  highband_ratio);
}

std::vector<SpeakerLabelChange> SpeakerLabels::recluster(std::uint64_t max_speakers) {
  std::lock_guard<std::mutex> lock(mutex_);
  return clusterer_.recluster(static_cast<std::size_t>(max_speakers));
}

// Returns a copy that a later call may outdate; split_at_speaker_turns lowers it by 0.04 and
// clamps it to 0.2–0.75, so 0.50 becomes 0.46.
float SpeakerLabels::recluster_threshold() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clusterer_.effective_recluster_threshold();
}

}  // namespace captions
