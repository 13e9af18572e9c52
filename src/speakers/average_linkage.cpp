#include "speakers/average_linkage.h"

#include <algorithm>
#include <limits>

#include "speakers/embedding_vectors.h"

namespace captions {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Pairwise similarities plus, for every active row a, its best partner
// b > a (the first b on ties). Finding the best pair then scans n rows
// instead of n^2 / 2 entries; a merge rescans only the rows it disturbs.
class LinkageState {
 public:
  // The first n embeddings are clustered.
  LinkageState(const std::vector<const std::vector<float>*>& embeddings, std::size_t n)
      : n_(n), similarity_(n_ * n_, -2.0f), active_(n_, 1), count_(n_, 1),
        best_partner_(n_, kNone), best_value_(n_, 0.0f) {
    for (std::size_t i = 0; i < n_; ++i) {
      at(i, i) = 1.0f;
      for (std::size_t j = i + 1; j < n_; ++j) {
        const float s = cosine_similarity_normalized(*embeddings[i], *embeddings[j]);
        at(i, j) = s;
        at(j, i) = s;
      }
    }
    for (std::size_t a = 0; a < n_; ++a) rescan_row(a);
  }

  // The most similar active pair (a < b), first in scan order on ties;
  // false when fewer than two clusters are active.
  bool best_pair(std::size_t& a, std::size_t& b, float& value) const {
    a = kNone;
    for (std::size_t row = 0; row < n_; ++row) {
      if (!active_[row] || best_partner_[row] == kNone) continue;
      if (a == kNone || best_value_[row] > value) {
        a = row;
        value = best_value_[row];
      }
    }
    if (a == kNone) return false;
    b = best_partner_[a];
    return true;
  }

  // Merges b into a (a < b) and refreshes the cached row maxima.
  void merge(std::size_t a, std::size_t b) {
    const double count_a = static_cast<double>(count_[a]);
    const double count_b = static_cast<double>(count_[b]);
    for (std::size_t c = 0; c < n_; ++c) {
      if (!active_[c] || c == a || c == b) continue;
      const double merged =
          (count_a * static_cast<double>(at(a, c)) + count_b * static_cast<double>(at(b, c))) / (count_a + count_b);
      at(a, c) = static_cast<float>(merged);
      at(c, a) = static_cast<float>(merged);
    }
    count_[a] += count_[b];
    active_[b] = 0;
    best_partner_[b] = kNone;

    rescan_row(a);
    for (std::size_t c = 0; c < a; ++c) {
      if (!active_[c]) continue;
      if (best_partner_[c] == a || best_partner_[c] == b || best_partner_[c] == kNone) {
        rescan_row(c);
        continue;
      }
      // An average cannot exceed the row maximum, but float rounding can
      // make it equal; the earlier partner then wins.
      const float v = at(c, a);
      if (v > best_value_[c] || (v == best_value_[c] && a < best_partner_[c])) {
        best_partner_[c] = a;
        best_value_[c] = v;
      }
    }
    for (std::size_t c = a + 1; c < b; ++c) {
      if (active_[c] && best_partner_[c] == b) rescan_row(c);
    }
  }

 private:
  float& at(std::size_t i, std::size_t j) { return similarity_[i * n_ + j]; }

  void rescan_row(std::size_t a) {
    best_partner_[a] = kNone;
    const float* row = &similarity_[a * n_];
    for (std::size_t b = a + 1; b < n_; ++b) {
      if (!active_[b]) continue;
      if (best_partner_[a] == kNone || row[b] > best_value_[a]) {
        best_partner_[a] = b;
        best_value_[a] = row[b];
      }
    }
  }

  std::size_t n_;
  std::vector<float> similarity_;
  std::vector<char> active_;
  std::vector<std::uint64_t> count_;
  std::vector<std::size_t> best_partner_;
  std::vector<float> best_value_;
};

}  // namespace

std::vector<LinkageCluster> cluster_average_linkage(const std::vector<const std::vector<float>*>& embeddings,
                                                    const std::vector<std::uint64_t>& ids,
                                                    const LinkageLimits& limits) {
  const std::size_t n = std::min(embeddings.size(), ids.size());
  std::vector<LinkageCluster> clusters(n);
  for (std::size_t i = 0; i < n; ++i) {
    clusters[i].members.push_back(i);
    clusters[i].earliest_id = ids[i];
  }
  std::vector<char> alive(n, 1);

  if (n >= 2) {
    LinkageState state(embeddings, n);
    std::size_t active_count = n;
    std::size_t a = 0;
    std::size_t b = 0;
    float value = 0.0f;
    while (active_count >= 2 && state.best_pair(a, b, value)) {
      if (value < limits.merge_threshold) {
        // Below the threshold only an excess of clusters justifies a merge,
        // and never between clearly different voices.
        if (active_count <= limits.target_clusters || value < limits.min_similarity) break;
      }
      state.merge(a, b);
      LinkageCluster& into = clusters[a];
      LinkageCluster& from = clusters[b];
      into.members.insert(into.members.end(), from.members.begin(), from.members.end());
      into.earliest_id = std::min(into.earliest_id, from.earliest_id);
      alive[b] = 0;
      --active_count;
    }
  }

  std::vector<LinkageCluster> result;
  for (std::size_t i = 0; i < n; ++i) {
    if (alive[i]) result.push_back(std::move(clusters[i]));
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const LinkageCluster& x, const LinkageCluster& y) { return x.earliest_id < y.earliest_id; });
  return result;
}

}  // namespace captions
