#pragma once

#include <cstddef>
#include <vector>

namespace captions::testing {

// Unit vector along `axis` in `dims` dimensions.
std::vector<float> axis_vector(std::size_t dims, std::size_t axis);

// cos * e_axis + sin * e_other: a unit vector whose similarity to
// axis_vector(dims, axis) is exactly `cosine` (up to float rounding).
std::vector<float> vector_at_cosine(std::size_t dims, std::size_t axis, std::size_t other, double cosine);

// Unit vectors whose pairwise dot products are the given Gram matrix
// (symmetric, ones on the diagonal, positive definite), by Cholesky.
std::vector<std::vector<float>> vectors_with_similarities(const std::vector<std::vector<double>>& gram);

}  // namespace captions::testing
