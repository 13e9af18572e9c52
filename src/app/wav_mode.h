#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "protocol/run_settings.h"
#include "protocol/engine_config.h"

namespace captions {

// Runs the WAV input of `settings` (a file; a pipe, FIFO or device read as it arrives;
// "-" for standard input) through the engine and writes its events to
// standard output. Returns the process exit code: 0 when the run completed,
// 1 when the input cannot be read or the engine cannot start, 128 + the
// signal number when SIGINT or SIGTERM ended it (the audio fed until then
// is finished).
int run_wav_mode(const EngineConfig& config, const RunSettings& settings);

// Copies up to `max` next samples to `out`; fewer only at the end (0 after it).
using SampleSource = std::function<std::size_t(float* out, std::size_t max)>;

// How feed_in_blocks paces the blocks.
struct FeedPacing {
  // Sleep 100 ms after every block, the last one included.
  bool realtime = false;
  // Asked after every block (when set); false ends the feeding.
  std::function<bool()> after_block;
};

// Hands the samples of `source` to `push` in 100 ms blocks (1600 samples;
// the last may be shorter). Stops before the next block, or in the middle of
// a sleep, once `stop_fd` is readable; false then (or when after_block said
// so), true when every block was fed.
bool feed_in_blocks(const SampleSource& source, const FeedPacing& pacing,
                    const std::function<void(const float*, std::size_t)>& push, int stop_fd = -1);

}  // namespace captions
