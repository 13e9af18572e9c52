#include <algorithm>

#include "speakers/embedding_vectors.h"
#include "speakers/turn_splitting.h"

namespace captions {
namespace {

// Unit-length mean of windows [first, last); false when it cannot be
// normalised.
bool mean_direction(const std::vector<std::vector<float>>& windows, std::size_t first, std::size_t last,
                    std::vector<float>& out) {
  std::vector<double> sum(windows.front().size(), 0.0);
  for (std::size_t w = first; w < last; ++w) {
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += static_cast<double>(windows[w][i]);
  }
  out.assign(sum.begin(), sum.end());
  return l2_normalize_embedding(out);
}

}  // namespace

std::size_t detect_embedding_change_point(const std::vector<std::vector<float>>& windows, std::size_t hop,
                                          std::size_t window_len, std::size_t n, float threshold,
                                          std::size_t min_side) {
  // n < 2 * min_side, written without overflow.
  if (min_side > n / 2 || hop == 0 || windows.size() <= 3 || windows.front().empty()) return 0;
  const std::size_t dims = windows.front().size();
  for (const std::vector<float>& w : windows) {
    if (w.size() != dims) return 0;
  }

  const std::size_t count = windows.size();
  bool found = false;
  float lowest = 0.0f;
  std::size_t change = 0;
  std::vector<float> left;
  std::vector<float> right;
  for (std::size_t i = 2; i + 2 <= count; ++i) {
    const std::size_t g = window_len / 2 + (i - 1) * hop;
    if (g < min_side || g > n || n - g < min_side) continue;
    // Windows i - 1 and i straddle the candidate and are left out, except
    // that the first candidate keeps window 1 so its left side has two.
    const std::size_t left_end = i == 2 ? 2 : i - 1;
    if (!mean_direction(windows, 0, left_end, left) || !mean_direction(windows, i + 1, count, right)) continue;
    const float similarity = cosine_similarity_normalized(left, right);
    if (!found || similarity < lowest) {
      found = true;
      lowest = similarity;
      change = g;
    }
  }
  return found && lowest < threshold ? change : 0;
}

}  // namespace captions
