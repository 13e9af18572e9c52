#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace captions {

// Reads lines from a file descriptor with plain read(2) calls, so that a
// signal can interrupt a blocked read (EINTR) and the stop check runs. A line
// ends at LF; one CR before the LF is dropped; a last line without LF is
// still a line; lines may be any length. Empty lines are skipped.
class LineReader {
 public:
  // `stop_requested` is asked before every attempt; when it says yes the
  // reader ends, dropping whatever is still buffered.
  explicit LineReader(int fd, std::function<bool()> stop_requested = {});

  // The next non-empty line, without its terminator. False at end of input,
  // on a read error, or once a stop is requested.
  bool next_line(std::string& line);

  // Gives back the room a long line made the buffer grow to (the bytes still
  // buffered stay).
  void release_spare_memory();

 private:
  bool take_buffered_line(std::string& line);
  void drop_consumed();

  int fd_;
  std::function<bool()> stop_requested_;
  std::string buffer_;
  // Bytes before this offset are already consumed lines.
  std::size_t begin_ = 0;
  // Bytes from begin_ up to this offset are known to hold no LF.
  std::size_t scanned_ = 0;
  bool done_ = false;
};

}  // namespace captions
