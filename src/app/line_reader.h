#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace captions {

// Reads lines from a file descriptor with plain read(2) calls. A line ends at
// LF; one CR before the LF is dropped; a last line without LF is still a
// line; lines may be any length. Empty lines are skipped.
//
// Every wait for input also waits on the stop descriptors (for the engine,
// the stop signals' descriptor, and one its command loop uses to end the
// reading): once one is readable the reader ends, dropping whatever is still
// buffered. Waiting on all in one poll() leaves no moment at which a stop
// could arrive unseen. The input may be in non-blocking mode: EAGAIN only
// means "wait", never the end.
class LineReader {
 public:
  explicit LineReader(int fd, int stop_fd = -1);
  // Negative descriptors are left out.
  LineReader(int fd, std::initializer_list<int> stop_fds);

  // The next non-empty line, without its terminator. False at end of input,
  // on a read error, or once the stop descriptor is readable.
  bool next_line(std::string& line);
  // Whether the reading ended because a stop descriptor turned readable
  // (rather than at the end of input or on a read error).
  bool stopped() const { return stopped_; }

  // Gives back the room a long line made the buffer grow to (the bytes still
  // buffered stay).
  void release_spare_memory();

 private:
  bool take_buffered_line(std::string& line);
  void drop_consumed();
  bool stop_arrived() const;
  // Blocks until the input has something to say (data, end or an error);
  // false when the stop came first.
  bool wait_for_input() const;

  int fd_;
  std::vector<int> stop_fds_;
  std::string buffer_;
  std::unique_ptr<char[]> chunk_;  // what one read(2) fills
  // Bytes before this offset are already consumed lines.
  std::size_t begin_ = 0;
  // Bytes from begin_ up to this offset are known to hold no LF.
  std::size_t scanned_ = 0;
  bool done_ = false;
  bool stopped_ = false;
};

}  // namespace captions
