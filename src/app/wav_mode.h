#pragma once

#include <string>

#include "app/run_settings.h"
#include "pipeline/engine_config.h"

namespace captions {

// Runs one WAV file through the engine and writes its events to standard
// output. Returns the process exit code: 0 when the run completed, 1 when the
// file cannot be read or the engine cannot start.
int run_wav_mode(const EngineConfig& config, const RunSettings& settings, const std::string& wav_path);

}  // namespace captions
