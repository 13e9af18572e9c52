#pragma once

#include "protocol/engine_config.h"

namespace captions {

// The host-driven mode: one JSON command per line on standard input, one
// event per line on standard output. `defaults` is the base of every "start"
// command. Returns the process exit code.
int run_stdio_mode(const EngineConfig& defaults);

}  // namespace captions
