/*
 * Labels utterances as they arrive by comparing their embeddings with one weighted running
 * centroid per speaker. assign_online updates the narrowband statistics, which shift the
 * thresholds, and hands usable embeddings to label_embedded, which joins the nearest centroid or
 * opens a new speaker. Utterances without a usable embedding lean on the last speaker kept between
 * calls, so the order of calls affects the labels. Each call is also recorded in history_, the
 * input for a later regrouping.
 */
#include "speakers/speaker_clusterer.h"

#include <algorithm>
#include <cmath>

#include "speakers/embedding_vectors.h"

namespace captions {
namespace {

// Online clustering may open this many speakers beyond the cap (up to the
// limit), so a newcomer is not forced into a wrong speaker too early.
constexpr std::size_t kOnlineExtraSpeakers = 2;
constexpr double kMinWeight = 0.5;
constexpr double kMaxWeight = 6.0;

std::size_t clamp_speaker_cap(std::size_t count) {
  return (count >= 1 && count < kSpeakerLimit) ? count : kSpeakerLimit;
}

// start - last_end <= gap, without signed overflow on extreme times.
bool starts_within_gap(std::int64_t start, std::int64_t last_end, std::int64_t gap) {
  std::int64_t diff = 0;
  // A difference that overflows is either hugely negative, an overlap that counts as within the
  // gap, or hugely positive, which does not.
  if (__builtin_sub_overflow(start, last_end, &diff)) return start < last_end;
  return diff <= gap;
}

}  // namespace

SpeakerClusterer::SpeakerClusterer(DiarizerConfig config) : config_(config) {
  // Limited here as in set_max_speakers, so later code can rely on a cap of 1 to 16.
  config_.max_speakers = clamp_speaker_cap(config_.max_speakers);
}

void SpeakerClusterer::reset() {
  // New ids derive from the size of this list, so numbering restarts at spk_1.
  speakers_.clear();
  history_.clear();
  last_speaker_id_.clear();
  last_end_ms_ = 0;
  embedding_clustered_ = false;
  measured_count_ = 0;
  narrowband_count_ = 0;
}

void SpeakerClusterer::set_max_speakers(std::size_t count) {
  config_.max_speakers = clamp_speaker_cap(count);
}

bool SpeakerClusterer::is_narrowband_session() const {
  // Whole-number form of the 70 % test: 7 of 10 gives 70 >= 70 and passes, 2 of 3 gives 20 >= 21
  // and fails.
  return measured_count_ >= 2 && narrowband_count_ * 10 >= measured_count_ * 7;
}

float SpeakerClusterer::effective_online_threshold() const {
  const float bonus = is_narrowband_session() ? config_.narrowband_threshold_bonus : 0.0f;
  // With the default settings a narrowband session raises the threshold from 0.46 to 0.54.
  return std::clamp(config_.online_threshold + bonus, 0.05f, 0.92f);
}

float SpeakerClusterer::effective_recluster_threshold() const {
  const float bonus = is_narrowband_session() ? config_.narrowband_threshold_bonus : 0.0f;
  return std::clamp(config_.recluster_threshold + bonus, 0.05f, 0.90f);
}

std::string SpeakerClusterer::assign_online(std::uint64_t utterance_id, std::int64_t start_ms,
                                            std::int64_t end_ms, const std::string& channel,
                                            const std::vector<float>& embedding,
                                            float highband_ratio) {
  ClusteredUtterance record;
  record.utterance_id = utterance_id;
  record.start_ms = start_ms;
  record.end_ms = end_ms;
  record.channel = channel;

  // Returning before the statistics and the last speaker are touched means "me" is never inherited
  // by a following utterance.
  if (channel == "me") {
    record.is_me = true;
    record.speaker_id = "me";
    history_.push_back(std::move(record));
    return "me";
  }

  // Counted before labelling, so this utterance's own measurement already influences the threshold
  // it is judged by.
  if (std::isfinite(highband_ratio) && highband_ratio >= 0.0f) {
    ++measured_count_;
    if (highband_ratio < config_.narrowband_ratio) ++narrowband_count_;
  }

  // Converting before subtracting avoids integer overflow on extreme times; reversed times give a
  // duration of 0.
  const double duration_s =
      end_ms > start_ms ? (static_cast<double>(end_ms) - static_cast<double>(start_ms)) / 1000.0 : 0.0;
  std::vector<float> unit;
  if (!embedding.empty() && duration_s >= config_.min_embedding_duration_s) {
    unit = embedding;
    if (!l2_normalize_embedding(unit)) unit.clear();
  }

  if (!unit.empty()) {
    embedding_clustered_ = true;
    const double weight = std::clamp(duration_s, kMinWeight, kMaxWeight);
    std::string speaker = label_embedded(unit, weight, utterance_id);
    record.has_embedding = true;
    record.embedding = std::move(unit);
    record.weight = weight;
    record.speaker_id = speaker;
    history_.push_back(std::move(record));
    last_speaker_id_ = speaker;
    last_end_ms_ = end_ms;
    return speaker;
  }

  // No usable embedding: keep the current speaker when there is one.
  std::string speaker;
  if (!last_speaker_id_.empty() &&
      (starts_within_gap(start_ms, last_end_ms_, config_.sticky_gap_ms) || embedding_clustered_)) {
    speaker = last_speaker_id_;
    // The mark lets recluster move this utterance along with the speaker it copied.
    record.inherited = true;
    last_end_ms_ = std::max(last_end_ms_, end_ms);
  } else if (channel == "remote") {
    speaker = "remote";
  }
  record.speaker_id = speaker;
  history_.push_back(std::move(record));
  return speaker;
}

std::string SpeakerClusterer::label_embedded(const std::vector<float>& unit_embedding, double weight,
                                             std::uint64_t utterance_id) {
  SpeakerCentroid* best = nullptr;
  float best_similarity = 0.0f;
  for (SpeakerCentroid& speaker : speakers_) {
    // The update below indexes both vectors by the centroid's length, so a centroid of another
    // length must never become best.
    if (speaker.centroid.size() != unit_embedding.size()) continue;
    const float similarity = cosine_similarity_normalized(speaker.centroid, unit_embedding);
    if (best == nullptr || similarity > best_similarity) {
      best = &speaker;
      best_similarity = similarity;
    }
  }

  // A cap of 4 allows 6 speakers online; caps of 14 and above all give 16.
  const std::size_t online_cap =
      config_.max_speakers + kOnlineExtraSpeakers <= kSpeakerLimit ? config_.max_speakers + kOnlineExtraSpeakers
                                                                  : kSpeakerLimit;
  // Once the online cap is reached the nearest speaker takes the utterance however dissimilar it
  // is. With no centroid of matching length, best is null and a new speaker is opened regardless
  // of the cap.
  if (best != nullptr &&
      (best_similarity >= effective_online_threshold() || speakers_.size() >= online_cap)) {
    // The accumulated weight keeps a well-established voice from drifting
    // towards one short utterance.
    for (std::size_t i = 0; i < best->centroid.size(); ++i) {
      // With an accumulated weight of 3 and a new weight of 1, the old direction counts for three
      // quarters of the mix.
      best->centroid[i] = static_cast<float>(static_cast<double>(best->centroid[i]) * best->weight +
                                             static_cast<double>(unit_embedding[i]) * weight);
    }
    l2_normalize_embedding(best->centroid);  // left as computed when degenerate
    best->weight += weight;
    return best->speaker_id;
  }

  SpeakerCentroid created;
  // Ids run from spk_1 without gaps, and recluster numbers its speakers the same way, so size plus
  // one is unused.
  created.speaker_id = "spk_" + std::to_string(speakers_.size() + 1);
  created.centroid = unit_embedding;
  created.weight = weight;
  created.first_utterance_id = utterance_id;
  speakers_.push_back(std::move(created));
  return speakers_.back().speaker_id;
}

}  // namespace captions
