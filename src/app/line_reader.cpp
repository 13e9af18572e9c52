#include "app/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace captions {

namespace {

// An "audio" command (100 ms, base64) is about 4.3 KiB: one read takes
// several of them.
constexpr std::size_t kReadSize = 65536;

void drop_trailing_cr(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

bool readable_now(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace

LineReader::LineReader(int fd, int stop_fd) : LineReader(fd, {stop_fd}) {}

LineReader::LineReader(int fd, std::initializer_list<int> stop_fds) : fd_(fd) {
  for (const int stop_fd : stop_fds) {
    if (stop_fd >= 0) stop_fds_.push_back(stop_fd);
  }
}

bool LineReader::take_buffered_line(std::string& line) {
  const void* lf = std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_);
  if (lf == nullptr) {
    scanned_ = buffer_.size();
    return false;
  }
  const std::size_t end = static_cast<const char*>(lf) - buffer_.data();
  line.assign(buffer_, begin_, end - begin_);
  begin_ = scanned_ = end + 1;
  drop_trailing_cr(line);
  return true;
}

void LineReader::drop_consumed() {
  if (begin_ == 0) return;
  buffer_.erase(0, begin_);
  scanned_ -= begin_;
  begin_ = 0;
}

void LineReader::release_spare_memory() {
  drop_consumed();
  buffer_.shrink_to_fit();
}

bool LineReader::stop_arrived() const {
  for (const int stop_fd : stop_fds_) {
    if (readable_now(stop_fd)) return true;
  }
  return false;
}

bool LineReader::wait_for_input() const {
  // A bad input descriptor is left to read(), which reports it.
  if (fd_ < 0) return true;
  std::vector<pollfd> fds{{fd_, POLLIN, 0}};
  for (const int stop_fd : stop_fds_) fds.push_back({stop_fd, POLLIN, 0});
  for (;;) {
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) != 0) return false;
    }
    // POLLIN, POLLHUP, POLLERR or POLLNVAL: read() tells which.
    if (fds[0].revents != 0) return true;
  }
}

bool LineReader::next_line(std::string& line) {
  while (!done_) {
    if (stop_arrived()) {
      done_ = stopped_ = true;
      break;
    }
    if (take_buffered_line(line)) {
      if (line.empty()) continue;
      return true;
    }
    // Drop consumed lines before growing the buffer, so it never holds more
    // than one partial line plus one read.
    drop_consumed();
    if (!wait_for_input()) {
      done_ = stopped_ = true;
      break;
    }
    // Read into a chunk of its own: growing the buffer by a whole read
    // first would zero 64 KiB for every 4 KiB line.
    if (!chunk_) chunk_ = std::make_unique<char[]>(kReadSize);
    const ssize_t n = ::read(fd_, chunk_.get(), kReadSize);
    if (n > 0) {
      buffer_.append(chunk_.get(), static_cast<std::size_t>(n));
      continue;
    }
    // A non-blocking input with nothing in it yet is not the end.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    done_ = true;
    if (n < 0 || buffer_.empty()) break;
    // End of input: what is left is the last line.
    line.swap(buffer_);
    buffer_.clear();
    drop_trailing_cr(line);
    if (!line.empty()) return true;
  }
  return false;
}

}  // namespace captions
