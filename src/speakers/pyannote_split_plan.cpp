/*
 * Turns diarization turns into two to four contiguous sample ranges that cover the whole
 * utterance, or an empty list when no split results. Turns are clamped, filtered and sorted,
 * neighbours of one speaker are joined, and a cut goes midway between remaining neighbours if the
 * pieces stay long enough.
 */
#include <algorithm>
#include <cmath>

#include "speakers/turn_splitting.h"

namespace captions {
namespace {

constexpr float kMinTurnS = 0.15f;
constexpr float kMinKeptTurnS = 0.45f;
constexpr std::size_t kMaxCuts = 3;

bool lasts_at_least(const DiarizationTurn& t, float seconds) { return t.end - t.start >= seconds; }

}  // namespace

std::vector<SampleRange> plan_pyannote_utterance_splits(const std::vector<DiarizationTurn>& turns,
                                                        std::size_t n, int sample_rate, float min_piece_s) {
  if (sample_rate < 1 || n == 0 || turns.size() < 2) return {};
  const float rate = static_cast<float>(sample_rate);
  const float duration_s = static_cast<float>(n) / rate;
  if (duration_s < 2.0f * min_piece_s) return {};

  // Comparisons are written so that NaN times drop the turn.
  std::vector<DiarizationTurn> kept;
  for (DiarizationTurn t : turns) {
    t.start = std::clamp(t.start, 0.0f, duration_s);
    t.end = std::clamp(t.end, 0.0f, duration_s);
    if (lasts_at_least(t, kMinTurnS)) kept.push_back(t);
  }
  if (kept.size() < 2) return {};
  // NaN times are already gone, which the sort needs for a consistent order.
  std::sort(kept.begin(), kept.end(), [](const DiarizationTurn& a, const DiarizationTurn& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  // Dropping short turns before the join lets 2 s of A, 0.3 s of B and 2 s of A become a single A
  // turn, which gives no cut.
  std::erase_if(kept, [](const DiarizationTurn& t) { return !lasts_at_least(t, kMinKeptTurnS); });
  if (kept.size() < 2) return {};

  std::vector<DiarizationTurn> merged;
  for (const DiarizationTurn& t : kept) {
    if (!merged.empty() && merged.back().speaker == t.speaker) {
      // A later turn can lie inside an earlier one, so the end must not move back.
      merged.back().end = std::max(merged.back().end, t.end);
    } else {
      merged.push_back(t);
    }
  }
  if (merged.size() < 2) return {};

  const float min_piece_samples = std::ceil(rate * min_piece_s);
  // A NaN or negative minimum piece puts no lower bound on piece lengths.
  const std::size_t f = min_piece_samples > 0.0f
                            ? static_cast<std::size_t>(std::min<double>(min_piece_samples, static_cast<double>(n)))
                            : 0;
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < merged.size() && cuts.size() < kMaxCuts; ++i) {
    // Overlapping turns work too: an end at 3.2 s and a start at 3.0 s put the cut at 3.1 s.
    const float midpoint = rate * (merged[i - 1].end + merged[i].start) / 2.0f;
    const std::size_t c = static_cast<std::size_t>(std::clamp<double>(midpoint, 0.0, static_cast<double>(n)));
    const std::size_t previous = cuts.empty() ? 0 : cuts.back();
    // The piece before the cut must be longer than f, the rest at least f. A rejected cut leaves
    // previous unchanged, so the next candidate is measured from the last accepted one.
    if (previous + f < c && n - c >= f) cuts.push_back(c);
  }
  if (cuts.empty()) return {};

  std::vector<SampleRange> ranges;
  std::size_t start = 0;
  for (std::size_t c : cuts) {
    ranges.push_back({start, c});
    start = c;
  }
  ranges.push_back({start, n});
  return ranges;
}

}  // namespace captions
