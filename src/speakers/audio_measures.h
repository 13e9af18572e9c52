#pragma once

#include <cstddef>
#include <string>

namespace captions {

// Who is speaking in a stretch that arrived as two tracks of n samples each:
// "me" (the local microphone) or "remote" (system audio). Either pointer may
// be null, which counts as a silent track.
std::string classify_dual_track_segment(const float* system, const float* mic, std::size_t n);

// Share of the speech energy in 4250-7625 Hz against 1000-7625 Hz (bands of
// a 256-point spectrum of 16 kHz audio), over at most 40 voiced frames
// spread evenly across the samples. Near 0 for narrowband (telephone-like)
// audio. -1 when it cannot be measured: null or fewer than 1024 samples,
// fewer than 4 voiced frames, or no energy in either band.
float compute_highband_energy_ratio_16k(const float* samples, std::size_t n);

}  // namespace captions
