#pragma once

#include <cstddef>
#include <string>

#include "platform/child_process.h"

namespace captions {

// How a program run for its output ended.
struct CapturedRun {
  bool started = false;    // false: it could not be forked
  bool timed_out = false;  // it was ended after the wait ran out
  int exit_code = -1;      // decoded as decode_exit_status does; -1 when lost
  std::string output;      // its standard output and error together, cut to the limit
};

// Runs `request` with its standard output and error going to one pipe read
// here (its standard input stays as the request says), keeps at most
// `max_output` bytes of what it writes and waits at most `timeout_ms` for it
// to end; a program still running then is ended (SIGTERM, then SIGKILL).
CapturedRun run_capturing_output(SpawnRequest request, int timeout_ms, std::size_t max_output);

}  // namespace captions
