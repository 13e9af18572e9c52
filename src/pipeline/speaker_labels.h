#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "speakers/speaker_clusterer.h"

namespace captions {

// The online speaker clustering of a run behind its own lock: the worker
// labels utterances, the caller's thread changes the speaker limit and asks
// for re-clustering, `start` resets it.
class SpeakerLabels {
 public:
  // The clustering values are the engine's (DiarizerConfig's defaults).
  SpeakerLabels();

  void reset(std::uint64_t max_speakers);
  void set_max_speakers(std::uint64_t max_speakers);
  std::string assign(std::uint64_t utterance_id, std::int64_t start_ms, std::int64_t end_ms,
                     const std::string& channel, const std::vector<float>& embedding,
                     float highband_ratio);
  std::vector<SpeakerLabelChange> recluster(std::uint64_t max_speakers);
  // How alike two stretches of audio must sound to be one speaker's.
  float recluster_threshold();

 private:
  std::mutex mutex_;
  SpeakerClusterer clusterer_;
};

}  // namespace captions
