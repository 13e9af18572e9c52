#include "app/line_output.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace captions {

namespace {

using Clock = std::chrono::steady_clock;

// A pipe that poll() reports writable takes this much without blocking, so
// pieces of this size never block even when the descriptor is in blocking
// mode; a stop can then be noticed between them.
constexpr std::size_t kPieceBytes = PIPE_BUF;

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace

LineOutput::LineOutput(int fd, int stop_fd, std::chrono::milliseconds stop_grace)
    : fd_(fd), stop_fd_(stop_fd), stop_grace_(stop_grace) {}

bool LineOutput::wait_writable() {
  std::optional<Clock::time_point> give_up_at;
  for (;;) {
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
    // Once the stop is known, only the output is watched (the stop
    // descriptor stays readable), for what is left of the grace.
    const bool watch_stop = stop_fd_ >= 0 && !give_up_at;
    const int timeout = give_up_at ? milliseconds_until(*give_up_at) : -1;
    const int ready = ::poll(fds, watch_stop ? 2 : 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    // A failed poll, or POLLERR/POLLHUP/POLLNVAL: write() reports which.
    if (ready < 0 || fds[0].revents != 0) return true;
    if (watch_stop && (fds[1].revents & POLLIN) != 0) {
      give_up_at = Clock::now() + stop_grace_;
      continue;
    }
    if (ready == 0 && give_up_at) return false;
  }
}

bool LineOutput::write(std::string_view text) {
  while (!text.empty() && !given_up_) {
    if (!wait_writable()) {
      given_up_ = true;
      break;
    }
    const ssize_t n = ::write(fd_, text.data(), std::min(text.size(), kPieceBytes));
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    } else {
      given_up_ = true;
    }
  }
  return text.empty();
}

}  // namespace captions
