#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace captions {

struct LinkageLimits {
  std::size_t target_clusters = 16;  // merging below the threshold stops at this count
  float merge_threshold = 0.42f;     // pairs at least this similar are always merged
  float min_similarity = 0.18f;      // pairs less similar than this are never merged
};

struct LinkageCluster {
  std::vector<std::size_t> members;  // indices into the clustered items, in merge order
  std::uint64_t earliest_id = 0;     // smallest item id among the members
};

// Agglomerative clustering of unit-length embeddings with average linkage
// weighted by member counts. Repeatedly merges the most similar pair of
// clusters (the first pair in (a, b) order on ties): always when its
// similarity reaches merge_threshold, otherwise only while there are more
// than target_clusters clusters and the pair is at least min_similarity
// alike. Embeddings of different lengths count as similarity 0.
// Returns the clusters ordered by earliest id; ids[i] belongs to
// embeddings[i]. Quadratic memory in the item count.
std::vector<LinkageCluster> cluster_average_linkage(const std::vector<const std::vector<float>*>& embeddings,
                                                    const std::vector<std::uint64_t>& ids,
                                                    const LinkageLimits& limits);

}  // namespace captions
