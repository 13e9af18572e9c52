// Resting while the room is quiet. Most of a live meeting is silence, and a
// microphone delivers the room's hiss rather than zeros. While nothing is
// open, audio whose 20 ms pieces all stay below the wake level is not
// handed to the models: the VAD rests when it hears no speech, the
// streaming recogniser when, besides, its utterance has no words. A loud
// piece (or, for the recogniser, speech the VAD hears) wakes them, and each
// first hears a pre-roll of what it missed from the recent audio:
//
// - the VAD the last windows it rested through (all of them after a short
//   rest), so a segment starts where it would have;
// - the recogniser, after a short rest, everything it missed, in the blocks
//   it came in, so it stands exactly where it would have; after a longer
//   one, it is reset as at an endpoint the stream that heard everything
//   would have reached on the quiet audio (RecognizerSchedule) at least the
//   pre-roll before the wake, and hears on from there: a whole number of
//   chunks on, so its chunks fall where they would have. Those endpoints
//   are reported while it rests, as they would have been.
#include <algorithm>

#include "asr_runtime/asr_runtime_state.h"
#include "asr_runtime/sherpa_configs.h"

namespace captions {

namespace {

// Windows a waking VAD hears again (2 s): more than the 11 a segment start
// can reach back, and enough that a pause of up to 2 s leaves the VAD
// exactly where hearing it would have.
constexpr std::int64_t kVadPrerollWindows = 62;
// The recogniser hears at least this much (0.6 s) before the block that
// woke it when it picks up past where it stopped.
constexpr std::int64_t kRecognizerPrerollSamples = 9600;

}  // namespace

bool AsrRuntime::Impl::window_rests(std::int64_t start, std::vector<VadSpeechSegment>& segments) {
  if (!vad_may_rest || !skip_unchanged || !resting_allowed) return false;
  const bool quiet = !levels.loud(start, start + static_cast<std::int64_t>(kVadWindowSamples));
  if (vad_resting) {
    if (quiet) {
      ++vad_rest_windows;
      ++vad_windows_rested;
      return true;
    }
    wake_vad(start, segments);
  } else if (quiet && vad_heard_quiet && SherpaOnnxVoiceActivityDetectorDetected(vad.get()) == 0) {
    // It heard a quiet window with nothing open: never while it may still
    // be ending a segment.
    vad_resting = true;
    vad_rest_windows = 1;
    ++vad_windows_rested;
    return true;
  }
  vad_heard_quiet = quiet;
  return false;
}

void AsrRuntime::Impl::wake_vad(std::int64_t window_start, std::vector<VadSpeechSegment>& segments) {
  const auto window = static_cast<std::int64_t>(kVadWindowSamples);
  const std::int64_t kept = std::max<std::int64_t>(0, (window_start - recent.begin()) / window);
  const std::int64_t replay = std::min({vad_rest_windows, kVadPrerollWindows, kept});
  vad_skipped_samples += (vad_rest_windows - replay) * window;
  for (std::int64_t i = replay; i > 0; --i) feed_vad_window(recent.at(window_start - i * window), segments);
  vad_resting = false;
  vad_rest_windows = 0;
}

void AsrRuntime::Impl::start_recognizer_schedule() {
  recognizer_resting = false;
  recognizer_origin = stream_position;
  schedule = fresh_schedule;
}

std::string AsrRuntime::Impl::recognise_or_rest(const float* samples, std::size_t count,
                                                std::int64_t block_start, bool* endpoint) {
  if (!skip_unchanged || !resting_allowed || !schedule.usable()) {
    return feed_recognizer(samples, count, endpoint);
  }
  const std::int64_t block_end = block_start + static_cast<std::int64_t>(count);
  const bool quiet = !levels.loud(block_start, block_end) &&
                     SherpaOnnxVoiceActivityDetectorDetected(vad.get()) == 0;
  if (recognizer_resting) {
    if (quiet) {
      ++recognizer_blocks_rested;
      *endpoint = schedule.rested(count);
      return {};
    }
    wake_recognizer(block_start);
  }
  std::string text = feed_recognizer(samples, count, endpoint);
  // After an endpoint the new utterance has no words yet.
  if (quiet && (*endpoint || text.empty()) && schedule.usable()) {
    recognizer_resting = true;
    recognizer_rested_from = block_end;
    schedule.began_resting();
  }
  return text;
}

void AsrRuntime::Impl::wake_recognizer(std::int64_t block_start) {
  const std::int64_t skip =
      schedule.skip_to_reset(block_start - kRecognizerPrerollSamples - recognizer_origin);
  schedule.woke();
  if (skip > 0) {
    // The endpoint it would have reached there.
    SherpaOnnxOnlineStreamReset(online_recognizer.get(), online_stream.get());
  }
  recognizer_resting = false;
  streaming_text_current = false;
  replay_to_stream(std::max(recognizer_rested_from + skip, recent.begin()), block_start);
}

void AsrRuntime::Impl::wake_for_block(std::int64_t block_start,
                                      std::vector<VadSpeechSegment>& segments) {
  if (vad_resting) {
    // At the first window the block completes.
    wake_vad(block_start - static_cast<std::int64_t>(pending_vad_samples.size()), segments);
  }
  if (recognizer_resting) wake_recognizer(block_start);
}

void AsrRuntime::Impl::replay_to_stream(std::int64_t from, std::int64_t to) {
  for (const RecentAudio::Block& block : recent.blocks_from(from)) {
    if (block.start >= to) break;
    const std::int64_t end = std::min(block.end, to);
    // Where the stream that heard everything reached an endpoint it was
    // reset. Words found in audio this quiet are rare; any the replay ends
    // here are not reported.
    if (hear(recent.at(block.start), static_cast<std::size_t>(end - block.start)) > 0 &&
        SherpaOnnxOnlineStreamIsEndpoint(online_recognizer.get(), online_stream.get())) {
      SherpaOnnxOnlineStreamReset(online_recognizer.get(), online_stream.get());
    }
  }
}

}  // namespace captions
