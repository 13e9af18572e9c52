/*
 * Regroups the recorded history and rewrites its labels. The oldest embedded utterances are
 * clustered, the rest join the nearest new centroid, and inherited labels follow their
 * predecessor. The results gather in new_labels, indexed like history_, and are then compared with
 * the stored labels to find the changes. The new centroids finally replace speakers_, so online
 * labelling continues from the regrouped speakers.
 */
#include <algorithm>

#include "speakers/average_linkage.h"
#include "speakers/embedding_vectors.h"
#include "speakers/speaker_clusterer.h"

namespace captions {
namespace {

SpeakerCentroid build_speaker(std::size_t number, const LinkageCluster& cluster,
                              const std::vector<const ClusteredUtterance*>& items) {
  SpeakerCentroid speaker;
  speaker.speaker_id = "spk_" + std::to_string(number);
  speaker.first_utterance_id = cluster.earliest_id;
  // front() is valid because clusters start with one member and merging only adds more.
  std::vector<double> sum(items[cluster.members.front()]->embedding.size(), 0.0);
  for (std::size_t member : cluster.members) {
    const ClusteredUtterance& u = *items[member];
    for (std::size_t i = 0; i < sum.size() && i < u.embedding.size(); ++i) {
      sum[i] += u.weight * static_cast<double>(u.embedding[i]);
    }
    // The total becomes the resistance to drift that label_embedded applies in later online
    // updates.
    speaker.weight += u.weight;
  }
  speaker.centroid.assign(sum.begin(), sum.end());
  l2_normalize_embedding(speaker.centroid);  // left as summed when degenerate
  return speaker;
}

std::size_t nearest_speaker(const std::vector<SpeakerCentroid>& speakers, const std::vector<float>& embedding) {
  std::size_t best = 0;
  float best_similarity = 0.0f;
  for (std::size_t s = 0; s < speakers.size(); ++s) {
    const float similarity = cosine_similarity_normalized(speakers[s].centroid, embedding);
    // Taking the first speaker unconditionally gives a valid answer even when all similarities are
    // negative. An empty list also yields 0, so the caller must rule that out before indexing.
    if (s == 0 || similarity > best_similarity) {
      best = s;
      best_similarity = similarity;
    }
  }
  return best;
}

}  // namespace

std::vector<SpeakerLabelChange> SpeakerClusterer::recluster(std::size_t target_speakers) {
  // Utterances with an embedding of the common length, oldest first.
  std::vector<std::size_t> selected;
  for (std::size_t h = 0; h < history_.size(); ++h) {
    const ClusteredUtterance& u = history_[h];
    if (!u.has_embedding) continue;
    // The first embedded utterance sets the common length; those of another length get no new
    // label and keep their old one.
    if (!selected.empty() && u.embedding.size() != history_[selected.front()].embedding.size()) continue;
    selected.push_back(h);
  }
  if (selected.size() < 2) return {};

  LinkageLimits limits;
  limits.target_clusters =
      target_speakers == 0 ? config_.max_speakers : std::min(target_speakers, kSpeakerLimit);
  limits.merge_threshold = effective_recluster_threshold();
  limits.min_similarity = config_.recluster_min_similarity;

  // Only the oldest utterances are clustered, which bounds the n^2
  // similarity matrix; later ones join the nearest resulting speaker.
  const std::size_t clustered = std::min(config_.recluster_max_utterances, selected.size());
  // With a bound of 0 nothing would be clustered and every speaker lost.
  if (clustered == 0) return {};
  std::vector<const ClusteredUtterance*> items;
  std::vector<const std::vector<float>*> embeddings;
  std::vector<std::uint64_t> ids;
  items.reserve(clustered);
  embeddings.reserve(clustered);
  ids.reserve(clustered);
  for (std::size_t i = 0; i < clustered; ++i) {
    const ClusteredUtterance& u = history_[selected[i]];
    // These pointers stay valid because history_ is not resized during the call.
    items.push_back(&u);
    embeddings.push_back(&u.embedding);
    ids.push_back(u.utterance_id);
  }
  const std::vector<LinkageCluster> clusters = cluster_average_linkage(embeddings, ids, limits);

  std::vector<std::string> new_labels(history_.size());
  std::vector<SpeakerCentroid> new_speakers;
  new_speakers.reserve(clusters.size());
  for (const LinkageCluster& cluster : clusters) {
    // Clusters arrive ordered by earliest id, so spk_1 is the one holding the smallest utterance
    // id.
    new_speakers.push_back(build_speaker(new_speakers.size() + 1, cluster, items));
    // Members index items, whose entries match the first entries of selected, and selected leads
    // on to the position in history_.
    for (std::size_t member : cluster.members) new_labels[selected[member]] = new_speakers.back().speaker_id;
  }
  // Joining here leaves centroids and weights unchanged, so the order of these utterances does not
  // affect the outcome.
  for (std::size_t i = clustered; i < selected.size() && !new_speakers.empty(); ++i) {
    const std::size_t h = selected[i];
    new_labels[h] = new_speakers[nearest_speaker(new_speakers, history_[h].embedding)].speaker_id;
  }

  // Utterances that inherited their speaker follow the label before them.
  std::string current;
  for (std::size_t h = 0; h < history_.size(); ++h) {
    const ClusteredUtterance& u = history_[h];
    // Skipping these keeps inheritance going across them: after spk_1, an inherited utterance,
    // "me" and another inherited one, both inherited ones become spk_1.
    if (u.is_me) continue;
    if (!new_labels[h].empty()) {
      current = new_labels[h];
    } else if (u.inherited && !current.empty()) {
      new_labels[h] = current;
    }
  }

  std::vector<SpeakerLabelChange> changes;
  for (std::size_t h = 0; h < history_.size(); ++h) {
    ClusteredUtterance& u = history_[h];
    // An empty new label means nothing was decided, so the stored one stays.
    if (u.is_me || new_labels[h].empty() || new_labels[h] == u.speaker_id) continue;
    u.speaker_id = new_labels[h];
    changes.push_back({u.utterance_id, new_labels[h]});
  }

  speakers_ = std::move(new_speakers);
  // The ids have been renumbered, so the last speaker must follow; a stale id could name a
  // different voice or none when the next utterance inherits it.
  if (!current.empty()) last_speaker_id_ = current;
  return changes;
}

}  // namespace captions
