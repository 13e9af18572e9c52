#include "asr_runtime/recognizer_schedule.h"

#include <cstdlib>
#include <map>
#include <string>

#include "model_check/onnx_model_reader.h"

namespace captions {

namespace {

// sherpa-onnx's feature frames: 25 ms windows every 10 ms, the first one
// centred on the stream's start (kaldi's snip_edges off), so frame f is
// complete once 160 f + 280 samples are in.
constexpr std::int64_t kFrameLengthSamples = 400;
constexpr std::int64_t kFirstFrameOverhang =
    kFrameLengthSamples / 2 - RecognizerSchedule::kFrameShiftSamples / 2;

std::int64_t frames_ready(std::int64_t samples) {
  const std::int64_t first_end = kFrameLengthSamples - kFirstFrameOverhang;
  if (samples < first_end) return 0;
  return (samples + kFirstFrameOverhang - kFrameLengthSamples) / RecognizerSchedule::kFrameShiftSamples + 1;
}

constexpr std::size_t kResetsKept = 16;

// Seconds as sherpa-onnx's endpoint rules compute them: frames times a
// float 10 ms.
float frames_as_seconds(std::int64_t frames) {
  const float frame_shift_s = 0.01f;
  return static_cast<float>(frames) * frame_shift_s;
}

std::optional<std::int32_t> positive_int(const std::map<std::string, std::string>& metadata,
                                         const char* key) {
  const auto it = metadata.find(key);
  if (it == metadata.end()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(it->second.c_str(), &end, 10);
  if (end == it->second.c_str() || *end != '\0' || value < 1 || value > 100000) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<RecognizerChunks> read_recognizer_chunks(const std::string& encoder_path) {
  OnnxModelInfo info;
  if (!read_onnx_model(encoder_path, &info, nullptr)) return std::nullopt;
  const auto frames = positive_int(info.metadata, "T");
  const auto shift = positive_int(info.metadata, "decode_chunk_len");
  if (!frames || !shift || *shift > *frames) return std::nullopt;
  return RecognizerChunks{*frames, *shift};
}

RecognizerSchedule::RecognizerSchedule(RecognizerChunks chunks, float rule1_trailing_silence_s,
                                       float rule3_utterance_length_s)
    : chunks_(chunks),
      rule1_s_(rule1_trailing_silence_s),
      rule3_s_(rule3_utterance_length_s),
      usable_(chunks.frames > 0 && chunks.shift > 0) {}

int RecognizerSchedule::decodes_ready(std::int64_t samples) const {
  // A chunk is decoded once more frames are in than it reads.
  const std::int64_t beyond = frames_ready(samples) - chunks_.frames - processed_frames_;
  if (beyond <= 0) return 0;
  return static_cast<int>((beyond + chunks_.shift - 1) / chunks_.shift);
}

bool RecognizerSchedule::wordless_utterance_ends() const {
  // Every output frame was blank, so the trailing silence is the whole
  // utterance.
  const float length = frames_as_seconds(processed_frames_ - reset_frame_);
  return length >= rule1_s_ || length >= rule3_s_;
}

void RecognizerSchedule::heard(std::size_t count, int decodes, bool reset) {
  if (!usable_) return;
  samples_ += static_cast<std::int64_t>(count);
  if (decodes != decodes_ready(samples_)) {
    usable_ = false;
    return;
  }
  processed_frames_ += static_cast<std::int64_t>(decodes) * chunks_.shift;
  if (reset) reset_frame_ = processed_frames_;
}

void RecognizerSchedule::began_resting() {
  rest_samples_ = samples_;
  rest_frames_ = processed_frames_;
  rest_resets_.clear();
}

bool RecognizerSchedule::rested(std::size_t count) {
  samples_ += static_cast<std::int64_t>(count);
  const int decodes = decodes_ready(samples_);
  if (decodes == 0) return false;
  processed_frames_ += static_cast<std::int64_t>(decodes) * chunks_.shift;
  if (!wordless_utterance_ends()) return false;
  reset_frame_ = processed_frames_;
  rest_resets_.push_back(reset_frame_);
  // Only the newest few can lie within the audio kept for a replay.
  if (rest_resets_.size() > kResetsKept) rest_resets_.pop_front();
  return true;
}

std::int64_t RecognizerSchedule::skip_to_reset(std::int64_t latest_sample) const {
  for (auto it = rest_resets_.rbegin(); it != rest_resets_.rend(); ++it) {
    const std::int64_t skip = (*it - rest_frames_) * kFrameShiftSamples;
    if (rest_samples_ + skip <= latest_sample) return skip;
  }
  return 0;
}

}  // namespace captions
