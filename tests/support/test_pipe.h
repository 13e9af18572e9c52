#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/unique_fd.h"

namespace captions::testing {

// A pipe whose ends close with the object.
struct TestPipe {
  UniqueFd read_end;
  UniqueFd write_end;

  TestPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }

  // Blocks when the pipe is full, so large data needs a reader running at the same time.
  void write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(write_end.get(), bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }

  // Everything until the write end is closed.
  std::string read_all() {
    // On a blocking pipe the write end must be closed first, or the loop waits forever.
    std::string out;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Errors other than EINTR also end here, with the bytes read so far.
        return out;
      }
    }
  }
};

// Whether the pipe whose write end is `write_fd` has no room left: a writer
// is held up (or about to be, once the last page it shares is full).
inline bool pipe_full(int write_fd) {
  pollfd writable = {write_fd, POLLOUT, 0};
  return ::poll(&writable, 1, 0) == 0;
}

inline void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace captions::testing
