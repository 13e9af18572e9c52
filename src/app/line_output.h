#pragma once

#include <chrono>
#include <string_view>

namespace captions {

// Writes event lines to a descriptor the host reads: a pipe, a socket, a
// terminal or a file, in blocking or non-blocking mode.
//
// A full descriptor is waited for (EAGAIN never loses a line), together with
// `stop_fd` (the stop signals' descriptor): once a stop has arrived, a
// reader that makes no room for `stop_grace` is given up on, and from then on
// every line is dropped at once, so a host that stopped reading cannot hold
// the engine's shutdown. A descriptor the reader closed (EPIPE) or that
// fails otherwise also drops every later line.
class LineOutput {
 public:
  LineOutput(int fd, int stop_fd, std::chrono::milliseconds stop_grace);
  LineOutput(const LineOutput&) = delete;
  LineOutput& operator=(const LineOutput&) = delete;

  // Writes all of `text`. False when it was dropped, wholly or in part.
  // Callers serialise whole lines themselves.
  bool write(std::string_view text);
  // True once lines are being dropped.
  bool given_up() const { return given_up_; }

 private:
  // Waits until the descriptor takes more bytes; false when it is time to
  // give up on it.
  bool wait_writable();

  const int fd_;
  const int stop_fd_;
  const std::chrono::milliseconds stop_grace_;
  bool given_up_ = false;
};

}  // namespace captions
