#include "pipeline/audio_tracks.h"

#include <algorithm>
#include <utility>

#include "speakers/audio_measures.h"

namespace captions {

void AudioTracks::write_mixed(const float* samples, std::size_t n) {
  mixed_.write(samples, n);
  if (tracks_just_written_) {
    tracks_just_written_ = false;
  } else if (dual_mode_) {
    // A single block after dual ones: keep the three rings aligned.
    system_.write(samples, n);
    mic_.write_silence(n);
  }
}

std::vector<float> AudioTracks::write_two_tracks(const float* system, const float* mic,
                                                 std::size_t n) {
  dual_mode_ = true;
  // The track rings are addressed by stream position like the mixed one.
  // Until the first two-track block they were not written at all, so they
  // start with silence up to where the stream is; otherwise a run that
  // turns two-track later would read every utterance from the wrong place.
  for (AudioRing* track : {&system_, &mic_}) {
    if (track->total() < mixed_.total()) {
      track->write_silence(static_cast<std::size_t>(mixed_.total() - track->total()));
    }
  }
  system_.write(system, n);
  mic_.write(mic, n);
  tracks_just_written_ = true;
  std::vector<float> mix(n);
  for (std::size_t i = 0; i < n; ++i) mix[i] = std::clamp(system[i] + mic[i], -1.0f, 1.0f);
  return mix;
}

bool AudioTracks::two_tracks() const {
  return dual_mode_ && system_.has_samples() && mic_.has_samples();
}

void AudioTracks::assign_track_channel(QueuedUtterance& utterance, std::int64_t first,
                                       std::int64_t end) const {
  std::vector<float> system = system_.read(first, end);
  const std::vector<float> mic = mic_.read(first, end);
  const std::size_t n = std::min(system.size(), mic.size());
  if (n == 0) {
    utterance.speaker_channel = "remote";
    return;
  }
  utterance.speaker_channel = classify_dual_track_segment(system.data(), mic.data(), n);
  if (utterance.speaker_channel == "remote") {
    system.resize(n);
    utterance.speaker_samples = std::move(system);
  }
}

std::vector<float> AudioTracks::read_mixed(std::int64_t first, std::int64_t end) const {
  return mixed_.read(first, end);
}

}  // namespace captions
