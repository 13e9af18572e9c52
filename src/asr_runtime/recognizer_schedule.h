#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace captions {

// The streaming recogniser's chunk layout, from its encoder's metadata:
// feature frames (10 ms) per encoder call, look-ahead included ("T"), and
// frames it moves on by per call ("decode_chunk_len").
struct RecognizerChunks {
  std::int32_t frames = 0;
  std::int32_t shift = 0;
};

// The encoder's chunk layout; nothing when its metadata lacks either value
// (the recogniser then never rests).
std::optional<RecognizerChunks> read_recognizer_chunks(const std::string& encoder_path);

// When the streaming recogniser decodes, and where it ends an utterance, on
// audio in which it finds no words. sherpa-onnx decodes a chunk as soon as
// its frames and their look-ahead are in; an utterance without words ends
// (the stream is reset) after the block in which its trailing silence
// reaches the first endpoint rule's length (or the third rule's utterance
// length). Both depend only on how many samples the stream has heard, so a
// recogniser that rests can tell which endpoints it would have reported,
// and at which chunk boundary it can pick up again.
//
// Awake, the runtime reports every block the stream heard with the decodes
// it ran; a block whose decodes differ from what this predicts marks the
// schedule unusable (the recogniser then never rests). Positions are
// samples and frames since the stream's run began.
class RecognizerSchedule {
 public:
  RecognizerSchedule() = default;
  RecognizerSchedule(RecognizerChunks chunks, float rule1_trailing_silence_s,
                     float rule3_utterance_length_s);

  bool usable() const { return usable_; }

  // A block the stream heard; `decodes` it ran and whether it was reset.
  void heard(std::size_t count, int decodes, bool reset);
  // The stream stops hearing here.
  void began_resting();
  // A block the stream did not hear: true when the stream that heard
  // everything would have reached an endpoint after it (and been reset).
  bool rested(std::size_t count);
  // Waking: how many samples past where it stopped the resting stream can
  // pick up, reset at once, and stand where the stream that heard
  // everything stood after one of those endpoints, given that it must hear
  // from `latest_sample` on (samples since its run began). A whole number of
  // chunks; 0 when there is no such endpoint (it then hears all it missed).
  // The audio just after the endpoint is not heard: the stream's own
  // unprocessed frames from where it stopped stand in for it.
  std::int64_t skip_to_reset(std::int64_t latest_sample) const;
  void woke() { rest_resets_.clear(); }

  static constexpr std::int64_t kFrameShiftSamples = 160;

 private:
  int decodes_ready(std::int64_t samples) const;
  bool wordless_utterance_ends() const;

  RecognizerChunks chunks_;
  float rule1_s_ = 0;
  float rule3_s_ = 0;
  bool usable_ = false;
  std::int64_t samples_ = 0;
  std::int64_t processed_frames_ = 0;
  std::int64_t reset_frame_ = 0;
  // Where resting began: samples heard and frames processed.
  std::int64_t rest_samples_ = 0;
  std::int64_t rest_frames_ = 0;
  // Frames processed at each endpoint while resting, newest last.
  std::deque<std::int64_t> rest_resets_;
};

}  // namespace captions
