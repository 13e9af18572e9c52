#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "speakers/diarizer_config.h"

namespace captions {

// One clustered speaker, kept in creation order.
struct SpeakerCentroid {
  std::string speaker_id;        // "spk_<n>"
  std::vector<float> centroid;   // unit-length mean direction of its embeddings
  double weight = 0.0;           // sum of the weights of its utterances
  std::uint64_t first_utterance_id = 0;
};

// One call of assign_online, kept in call order for re-clustering.
struct ClusteredUtterance {
  std::uint64_t utterance_id = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string channel;
  bool is_me = false;
  bool has_embedding = false;
  bool inherited = false;
  std::vector<float> embedding;  // unit length; empty when none was used
  double weight = 1.0;           // duration in seconds clamped to [0.5, 6]
  std::string speaker_id;
};

// A label that re-clustering changed.
struct SpeakerLabelChange {
  std::uint64_t utterance_id = 0;
  std::string speaker_id;
  bool operator==(const SpeakerLabelChange&) const = default;
};

// Online speaker labels from one embedding per utterance, with a later
// regrouping of the whole history (recluster). Not thread-safe: the owner
// serialises every call.
class SpeakerClusterer {
 public:
  explicit SpeakerClusterer(DiarizerConfig config = {});

  // Forgets speakers, history, the last speaker and the narrowband
  // statistics; keeps the configuration and the speaker cap.
  void reset();
  // Cap = count when 1..15, else 16.
  void set_max_speakers(std::size_t count);

  // At least 2 measured utterances, 70 % or more of them narrowband.
  bool is_narrowband_session() const;
  float effective_online_threshold() const;
  float effective_recluster_threshold() const;

  // Labels one finished utterance. channel "me" always gives "me"; an
  // embedding that is empty, too short, non-finite or zero is not used and
  // the utterance keeps the last speaker, or gets "remote" on the "remote"
  // channel, or an empty label. highband_ratio < 0 (or NaN) means not
  // measured.
  std::string assign_online(std::uint64_t utterance_id, std::int64_t start_ms, std::int64_t end_ms,
                            const std::string& channel, const std::vector<float>& embedding,
                            float highband_ratio);

  // Regroups the embedded history by average-linkage clustering into at
  // most `target_speakers` speakers where similarity allows (0 = the cap,
  // more than 16 = 16), renumbers speakers by first appearance and returns
  // the utterances whose label changed, in history order.
  std::vector<SpeakerLabelChange> recluster(std::size_t target_speakers);

  const DiarizerConfig& config() const { return config_; }
  std::size_t max_speakers() const { return config_.max_speakers; }
  const std::vector<SpeakerCentroid>& speakers() const { return speakers_; }
  const std::vector<ClusteredUtterance>& history() const { return history_; }
  const std::string& last_speaker_id() const { return last_speaker_id_; }

 private:
  std::string label_embedded(const std::vector<float>& unit_embedding, double weight,
                             std::uint64_t utterance_id);

  DiarizerConfig config_;
  std::vector<SpeakerCentroid> speakers_;
  std::vector<ClusteredUtterance> history_;
  std::string last_speaker_id_;
  std::int64_t last_end_ms_ = 0;
  bool embedding_clustered_ = false;
  std::size_t measured_count_ = 0;
  std::size_t narrowband_count_ = 0;
};

}  // namespace captions
