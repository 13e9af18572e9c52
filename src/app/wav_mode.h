#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/run_settings.h"
#include "pipeline/engine_config.h"

namespace captions {

// Runs one WAV file through the engine and writes its events to standard
// output. Returns the process exit code: 0 when the run completed, 1 when the
// file cannot be read or the engine cannot start, 128 + the signal number
// when SIGINT or SIGTERM ended it (the audio fed until then is finished).
int run_wav_mode(const EngineConfig& config, const RunSettings& settings, const std::string& wav_path);

// Keeps only the first floor(seconds * 16000) samples when `seconds` is above
// 0 and that is fewer than there are.
void limit_to_seconds(std::vector<float>& samples, double seconds);

// Hands the samples to `push` in 100 ms blocks (1600 samples; the last may be
// shorter). With `realtime`, sleeps 100 ms after every block, the last one
// included. Stops before the next block, or in the middle of a sleep, once
// `stop_fd` is readable; false then, true when every block was fed.
bool feed_in_blocks(const std::vector<float>& samples, bool realtime,
                    const std::function<void(const float*, std::size_t)>& push, int stop_fd = -1);

}  // namespace captions
