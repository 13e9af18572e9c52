/*
 * Gives out an input as bytes in order from one small buffer. peek, skip_to and read_some serve
 * from pending_ and call fetch when it runs short; fetch refills it with pread at computed offsets
 * for a regular file, or with poll and read for anything else. position_ is the input offset of
 * pending_[pending_at_], so the two must move together. Once a refill fails, ended_ is set and
 * only bytes already pending are still given out.
 */
#include "wav/wav_input.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace captions {

namespace {

// How often a followed file is looked at for growth.
constexpr std::chrono::milliseconds kGrowthCheck{50};

// Whether `fd` turns readable within `ms` (-1: no limit).
bool readable_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  // With no descriptor, poll watches nothing and just sleeps for `ms`, which keeps the pace of
  // wait_for_growth when there is no stop descriptor.
  return ::poll(&p, fd >= 0 ? 1 : 0, ms) > 0;
}

}  // namespace

bool WavInput::open(const std::string& path, int stop_fd) {
  *this = WavInput{};
  stop_fd_ = stop_fd;
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    // Not blocking: a FIFO opens at once, and its writer is waited for by
    // the reads, which also watch the stop descriptor.
    owned_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    fd_ = owned_.get();
  }
  struct stat info {};
  if (fd_ < 0 || ::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode)) {
    *this = WavInput{};
    return false;
  }
  regular_ = S_ISREG(info.st_mode);
  // pread takes absolute file offsets, so the place where standard input stands must be added by
  // hand: at offset 100 of a 1000-byte file, base_ is 100, size_ is 900 and input byte 0 is file
  // byte 100.
  if (regular_ && !owned_) {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    base_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
  }
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  size_ = file_size > base_ ? file_size - base_ : 0;
  return true;
}

std::string_view WavInput::peek(std::size_t n) {
  // One fetch may bring less than asked, so this repeats until `n` bytes are pending or the input
  // ends. The returned view points into pending_, so a later call that fetches can invalidate it.
  while (pending_.size() - pending_at_ < n && fetch(n - (pending_.size() - pending_at_))) {
  }
  return std::string_view(pending_).substr(pending_at_, n);
}

bool WavInput::skip_to(std::uint64_t offset) {
  // Only a target outside the buffered bytes drops them: with position_ 12 and 8 bytes pending,
  // offsets 12 to 20 are handled by the loop below, while 11 or 21 empties the buffer.
  if (regular_ && (offset < position_ || offset > position_ + (pending_.size() - pending_at_))) {
    pending_.clear();
    pending_at_ = 0;
    position_ = offset;
    return true;
  }
  if (offset < position_) return false;
  for (;;) {
    const std::uint64_t have = pending_.size() - pending_at_;
    const std::uint64_t gap = offset - position_;
    if (gap <= have) {
      pending_at_ += static_cast<std::size_t>(gap);
      position_ = offset;
      return true;
    }
    pending_at_ = pending_.size();
    position_ += have;
    if (!fetch(static_cast<std::size_t>(std::min<std::uint64_t>(gap - have, 1 << 16)))) return false;
  }
}

std::size_t WavInput::read_some(char* out, std::size_t n) {
  // Fetches only when nothing is pending, so a caller gets the bytes at hand at once instead of
  // waiting for all `n`.
  if (pending_at_ == pending_.size() && !fetch(n)) return 0;
  const std::size_t take = std::min(n, pending_.size() - pending_at_);
  std::memcpy(out, pending_.data() + pending_at_, take);
  pending_at_ += take;
  position_ += take;
  return take;
}

bool WavInput::fetch(std::size_t n) {
  if (ended_ || n == 0) return false;
  // Bytes already taken are dropped before more come.
  pending_.erase(0, pending_at_);
  pending_at_ = 0;
  if (regular_ ? fetch_from_file(n) : fetch_from_stream(n)) return true;
  ended_ = true;
  return false;
}

bool WavInput::fetch_from_file(std::size_t n) {
  // fetch has already set pending_at_ to 0, so this is the offset of the first byte not yet read.
  const std::uint64_t at = position_ + pending_.size();
  const std::size_t old = pending_.size();
  pending_.resize(old + n);
  for (;;) {
    const ssize_t got = ::pread(fd_, pending_.data() + old, n, static_cast<off_t>(base_ + at));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 && follow_idle_.count() > 0 && wait_for_growth(at)) continue;
    // Cuts the unused room off again; on an error or at the end, pending_ is back at its old size.
    pending_.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    return got > 0;
  }
}

bool WavInput::wait_for_growth(std::uint64_t read_until) {
  // Set anew on each call, so any growth restarts the idle time.
  const auto give_up = std::chrono::steady_clock::now() + follow_idle_;
  for (;;) {
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > base_ + read_until) {
      size_ = static_cast<std::uint64_t>(info.st_size) - base_;
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Sleeps in short steps to notice growth: an idle time of 120 ms gives waits of about 50, 50
    // and 20 ms.
    if (readable_within(stop_fd_, static_cast<int>(std::min(left, kGrowthCheck).count()))) {
      stopped_ = true;
      return false;
    }
  }
}

bool WavInput::fetch_from_stream(std::size_t n) {
  char buffer[1 << 16];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, stop_fd_ >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return false;
    // A stop ends the input even while bytes are still waiting.
    if (stop_fd_ >= 0 && fds[1].revents != 0) {
      stopped_ = true;
      return false;
    }
    if (ready <= 0 || fds[0].revents == 0) continue;
    const ssize_t got = ::read(fd_, buffer, std::min(n, sizeof buffer));
    if (got > 0) {
      pending_.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    // A read of 0 is the end of the stream. EAGAIN can occur because the descriptor may be
    // non-blocking, and leads back to poll.
    if (got == 0 || (errno != EINTR && errno != EAGAIN)) return false;
  }
}

}  // namespace captions
