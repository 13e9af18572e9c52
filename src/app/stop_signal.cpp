#include "app/stop_signal.h"

#include <csignal>

namespace captions {

namespace {

volatile std::sig_atomic_t g_stop_flag = 0;

void on_stop_signal(int) { g_stop_flag = 1; }

}  // namespace

void ignore_sigpipe() { std::signal(SIGPIPE, SIG_IGN); }

bool install_stop_signal_handler() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

bool stop_requested() { return g_stop_flag != 0; }

}  // namespace captions
