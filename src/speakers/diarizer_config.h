#pragma once

#include <cstddef>
#include <cstdint>

namespace captions {

// Most speakers the clusterer ever distinguishes.
inline constexpr std::size_t kSpeakerLimit = 16;

// Settings of the speaker clusterer; the defaults are the engine's values.
struct DiarizerConfig {
  float online_threshold = 0.46f;             // cosine needed to join a speaker online
  float recluster_threshold = 0.42f;          // cosine for merging clusters when re-clustering
  float recluster_min_similarity = 0.18f;     // never merge clusters less similar than this
  float narrowband_ratio = 0.003f;            // high-band ratio below this is narrowband
  float narrowband_threshold_bonus = 0.08f;   // added to both thresholds in a narrowband session
  double min_embedding_duration_s = 0.65;     // shorter utterances keep the previous speaker
  std::int64_t sticky_gap_ms = 5000;          // how long an unembedded utterance keeps the last speaker
  std::size_t max_speakers = 16;              // speaker cap, 1 to 16
  std::size_t recluster_max_utterances = 600; // oldest embedded utterances that are re-clustered
};

}  // namespace captions
