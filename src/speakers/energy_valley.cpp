/*
 * Slides a 20 ms window over the range around a requested sample and returns the middle of the
 * quietest one, or the requested position, limited to n, when there is no room to search.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/pcm.h"
#include "speakers/turn_splitting.h"

namespace captions {

std::size_t find_energy_valley_sample(const float* samples, std::size_t n, std::size_t centre,
                                      std::size_t radius, int sample_rate) {
  if (samples == nullptr || n == 0 || sample_rate < 1) return centre;
  const std::size_t window = std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate) / 50);
  const std::size_t c = std::min(centre, n);
  if (n <= window) return c;
  const std::size_t lo = radius > c ? 0 : c - radius;
  const std::size_t reach = std::min(radius, n);  // c + reach cannot overflow
  // The last start leaves a whole window before n, so the RMS never reads past the end.
  const std::size_t hi = std::min(c + reach, n - window);
  if (lo >= hi) return c;

  const std::size_t hop = std::max<std::size_t>(1, window / 4);
  std::size_t best = c;
  float best_rms = std::numeric_limits<float>::infinity();
  for (std::size_t start = lo; start <= hi; start += hop) {
    const float rms = static_cast<float>(root_mean_square(samples + start, window));
    // The strict comparison keeps the earliest of equally quiet windows, and a NaN level never
    // wins.
    if (rms < best_rms) {
      best_rms = rms;
      best = start + window / 2;
    }
  }
  return std::min(best, n);
}

}  // namespace captions
