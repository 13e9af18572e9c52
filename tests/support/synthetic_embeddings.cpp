/*
 * Builds small float vectors with known cosine similarities, so that tests can work out expected
 * scores by hand.
 */
#include "support/synthetic_embeddings.h"

#include <cmath>

namespace captions::testing {

std::vector<float> axis_vector(std::size_t dims, std::size_t axis) {
  std::vector<float> v(dims, 0.0f);
  v[axis] = 1.0f;
  return v;
}

std::vector<float> vector_at_cosine(std::size_t dims, std::size_t axis, std::size_t other, double cosine) {
  std::vector<float> v(dims, 0.0f);
  v[axis] = static_cast<float>(cosine);
  // A cosine of 0.6 gives 0.8 here. `other` must differ from `axis`, or this line would overwrite
  // the cosine.
  v[other] = static_cast<float>(std::sqrt(1.0 - cosine * cosine));
  return v;
}

std::vector<std::vector<float>> vectors_with_similarities(const std::vector<std::vector<double>>& gram) {
  const std::size_t n = gram.size();
  std::vector<std::vector<double>> l(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      double sum = gram[i][j];
      for (std::size_t k = 0; k < j; ++k) sum -= l[i][k] * l[j][k];
      // Row i of the lower-triangular factor becomes vector i: for two vectors with similarity 0.6
      // the rows are (1, 0) and (0.6, 0.8). Without positive definiteness the root or the division
      // breaks down.
      l[i][j] = i == j ? std::sqrt(sum) : sum / l[j][j];
    }
  }
  std::vector<std::vector<float>> out(n, std::vector<float>(n, 0.0f));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < n; ++k) out[i][k] = static_cast<float>(l[i][k]);
  }
  return out;
}

}  // namespace captions::testing
