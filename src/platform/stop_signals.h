#pragma once

// SIGINT and SIGTERM as a state that any wait of the process can include,
// instead of a handler that interrupts whichever thread it lands on.
namespace captions {

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
// starts afterwards: neither signal interrupts a system call (no EINTR in the
// model runtime or on a socket) or ends the process. Call it before the
// process starts any thread. A child process must unblock them before exec
// (SpawnRequest::unblock_signals). False, with nothing changed, when the
// signals cannot be watched.
bool watch_stop_signals();

// A descriptor that turns readable when SIGINT or SIGTERM arrives and stays
// readable for the rest of the process's life (the signal is left pending,
// never consumed), so any number of waits can poll it alongside their own
// descriptors without a window in which a signal goes unseen. -1 until
// watch_stop_signals() succeeded.
int stop_signals_fd();

// The stop signal that arrived: SIGINT or SIGTERM (SIGINT when both did), or
// 0 while none has.
int received_stop_signal();

}  // namespace captions
