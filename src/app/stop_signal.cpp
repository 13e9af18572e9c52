/*
 * Turns the recorded stop signal into a yes-or-no answer and an exit code, and sets SIGPIPE to
 * ignored.
 */
#include "app/stop_signal.h"

#include <csignal>

#include "platform/stop_signals.h"

namespace captions {

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

bool stop_requested() { return received_stop_signal() != 0; }

int stop_signal_exit_code() {
  const int signo = received_stop_signal();
  return signo == 0 ? 0 : 128 + signo;
}

}  // namespace captions
