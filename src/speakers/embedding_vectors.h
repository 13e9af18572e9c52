#pragma once

#include <vector>

namespace captions {

// Scales v to unit length in place (accumulating in double). Returns false
// and leaves v unchanged when it is empty, holds a NaN or infinity, or is
// (numerically) the zero vector.
bool l2_normalize_embedding(std::vector<float>& v);

// Dot product of two vectors that are already unit length, clamped to
// [-1, 1]; 0 when a is empty or the lengths differ. Does not normalise.
float cosine_similarity_normalized(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace captions
