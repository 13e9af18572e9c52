#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace captions {

// The bytes of a WAV input in order, without holding more than what is
// asked for: a regular file is read at offsets (skipping costs nothing); a
// pipe, FIFO, device or standard input is read as its bytes arrive. Every
// wait for a stream's bytes also watches the stop descriptor: once that is
// readable the input ends where it stands, as if the writer had closed it.
class WavInput {
 public:
  // The size of a stream, whose end is not known before it comes.
  static constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();

  // Opens `path` ("-": standard input). A FIFO is opened without waiting for
  // its writer. `stop_fd` (-1: none) ends any wait once it is readable.
  // False for a path that cannot be opened or is a directory.
  bool open(const std::string& path, int stop_fd = -1);

  bool is_stream() const { return !regular_; }
  // A regular file's size (from where standard input stood, for "-");
  // kUnknownSize for a stream.
  std::uint64_t size() const { return regular_ ? size_ : kUnknownSize; }
  // From now on, a regular file that reaches its end is waited for while it
  // grows, and ends only once it has not grown for `idle`.
  void follow_growth(std::chrono::milliseconds idle) { follow_idle_ = idle; }

  // Up to `n` bytes from the current position on, left to be read again;
  // fewer only at the end of the input. Waits for a stream's bytes.
  std::string_view peek(std::size_t n);
  // Moves to `offset`: a file seeks (either way), a stream moves on only,
  // reading and dropping the bytes in between. False when a stream ends
  // first, or for an offset a stream has passed.
  bool skip_to(std::uint64_t offset);
  // Takes up to `n` bytes into `out`, waiting until at least one is there;
  // 0 only at the end of the input.
  std::size_t read_some(char* out, std::size_t n);

  // Whether the stop descriptor ended a wait.
  bool stopped() const { return stopped_; }

 private:
  // Adds up to `n` bytes past those pending; false at the end of the input.
  bool fetch(std::size_t n);
  bool fetch_from_file(std::size_t n);
  bool fetch_from_stream(std::size_t n);
  // Waits until the file has grown past `read_until` bytes: false once it
  // has not for follow_idle_ (or the stop descriptor turned readable).
  bool wait_for_growth(std::uint64_t read_until);

  UniqueFd owned_;
  int fd_ = -1;
  int stop_fd_ = -1;
  bool regular_ = false;
  std::uint64_t base_ = 0;  // file offset of byte 0 (standard input may not start at 0)
  std::uint64_t size_ = 0;
  std::chrono::milliseconds follow_idle_{0};
  bool stopped_ = false;
  bool ended_ = false;
  std::uint64_t position_ = 0;  // of pending_[pending_at_]
  std::string pending_;         // bytes read, not yet taken
  std::size_t pending_at_ = 0;
};

}  // namespace captions
