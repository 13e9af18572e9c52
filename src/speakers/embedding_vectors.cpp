/*
 * Scales embeddings to unit length and compares them by a plain dot product, which equals the
 * cosine only because of that scaling.
 */
#include "speakers/embedding_vectors.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace captions {

bool l2_normalize_embedding(std::vector<float>& v) {
  if (v.empty()) return false;
  double sum = 0.0;
  for (float x : v) {
    if (!std::isfinite(x)) return false;
    sum += static_cast<double>(x) * static_cast<double>(x);
  }
  // Squares of finite floats cannot overflow a double, so sum is finite here. The bound is a
  // squared length: vectors no longer than 1e-6 are refused.
  if (!(sum > 1e-12)) return false;
  const double scale = 1.0 / std::sqrt(sum);
  for (float& x : v) x = static_cast<float>(static_cast<double>(x) * scale);
  return true;
}

float cosine_similarity_normalized(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.empty() || a.size() != b.size()) return 0.0f;
  double dot = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  }
  return static_cast<float>(std::clamp(dot, -1.0, 1.0));
}

}  // namespace captions
