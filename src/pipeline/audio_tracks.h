#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/audio_ring.h"
#include "pipeline/queued_utterance.h"

namespace captions {

// The last 30 s of a run's audio: the mixed track the recognisers hear and,
// once two-track audio arrived, the playback and microphone tracks, all
// three addressed by stream sample position. Intake's, on the caller's
// thread.
class AudioTracks {
 public:
  // A block as the recognisers hear it. After write_two_tracks this is the
  // mix of those tracks; otherwise, once the run had two tracks, the block
  // counts as playback with a silent microphone, keeping the rings aligned.
  void write_mixed(const float* samples, std::size_t n);
  // Records the two tracks and returns their mix (clamped to [-1, 1]),
  // which write_mixed is to take next.
  std::vector<float> write_two_tracks(const float* system, const float* mic, std::size_t n);

  // Both tracks hold audio: utterances are told apart by track.
  bool two_tracks() const;
  // For two tracks: the utterance in samples [first, end) is "me" or
  // "remote", with the playback audio as its speaker audio for "remote".
  void assign_track_channel(QueuedUtterance& utterance, std::int64_t first, std::int64_t end) const;
  std::vector<float> read_mixed(std::int64_t first, std::int64_t end) const;

 private:
  AudioRing mixed_;
  AudioRing system_;
  AudioRing mic_;
  bool dual_mode_ = false;            // two-track audio came this run
  bool tracks_just_written_ = false;  // the next mixed block is their mix
};

}  // namespace captions
