#pragma once

#include <cstddef>
#include <vector>

#include "asr/asr_types.h"  // DiarizationTurn (plain record, header only)

namespace captions {

// Samples [start, end) of an utterance's analysis audio.
struct SampleRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const SampleRange&) const = default;
};

// Cuts an utterance of n samples between the segmentation model's speaker
// turns: turns are clamped to the audio, turns shorter than 0.45 s dropped,
// neighbouring turns of one speaker merged, and at most 3 cuts placed at the
// midpoints between turns, each piece longer than min_piece_s (the last at
// least that long). Empty when no cut is accepted or the audio is shorter
// than two minimal pieces.
std::vector<SampleRange> plan_pyannote_utterance_splits(const std::vector<DiarizationTurn>& turns,
                                                        std::size_t n, int sample_rate, float min_piece_s);

// Middle of the quietest 20 ms window (hop 5 ms) whose start lies within
// radius samples of centre; the first one on ties. Never above n. Returns
// centre unchanged for null samples, n == 0 or a bad rate.
std::size_t find_energy_valley_sample(const float* samples, std::size_t n, std::size_t centre,
                                      std::size_t radius, int sample_rate);

// Speaker change inside a run of unit-length window embeddings (window i
// covers [i * hop, i * hop + window_len)): the candidate whose mean
// embeddings before and after are least alike, when that similarity is
// below threshold and both sides are at least min_side samples long.
// Returns the change's sample position, or 0 for none.
std::size_t detect_embedding_change_point(const std::vector<std::vector<float>>& windows, std::size_t hop,
                                          std::size_t window_len, std::size_t n, float threshold,
                                          std::size_t min_side);

}  // namespace captions
