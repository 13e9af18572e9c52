#pragma once

namespace captions {

// Ignores SIGPIPE, so a write to a closed standard output fails on its stream
// instead of killing the process.
void ignore_sigpipe();

// Installs the SIGINT/SIGTERM handler that sets the process-wide stop flag.
// No SA_RESTART: a read blocked on standard input returns with EINTR, so the
// reader can see the flag. Returns false if sigaction failed.
bool install_stop_signal_handler();

// Whether SIGINT or SIGTERM has arrived. Never cleared.
bool stop_requested();

}  // namespace captions
