#pragma once

namespace captions {

// Ignores SIGPIPE, so a write to a closed standard output fails with EPIPE
// instead of killing the process.
void ignore_sigpipe();

// Whether SIGINT or SIGTERM has arrived (watch_stop_signals() must have run
// at start-up). Stays true once it is.
bool stop_requested();

// The shell's exit code for a run ended by the stop signal that arrived:
// 128 + its number (130 for SIGINT, 143 for SIGTERM); 0 when none did.
int stop_signal_exit_code();

}  // namespace captions
