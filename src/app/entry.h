#pragma once

namespace captions {

// The process entry: chooses watchdog, WAV or stdio mode from the command
// line and returns the process exit code.
int run_engine(int argc, char** argv);

}  // namespace captions
