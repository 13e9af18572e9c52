#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/unique_fd.h"

namespace captions {

// Copies what child processes write into a pipe to a file, up to a size: the
// children never block on a full pipe and the file never grows past `cap`
// bytes. Once the file would, the copy stops with `full_note` (when it still
// fits) and the rest is read and dropped. A thread of its own reads the pipe
// until every writer has closed it or finish() is called.
class CappedOutputCopier {
 public:
  // Writes `first_line` to `file` (appending) and starts copying. Null, with
  // the reason in *error, when the pipe or the thread cannot be had.
  static std::unique_ptr<CappedOutputCopier> start(UniqueFd file, off_t cap, std::string_view first_line,
                                                   std::string_view full_note, std::string* error);
  ~CappedOutputCopier();
  CappedOutputCopier(const CappedOutputCopier&) = delete;
  CappedOutputCopier& operator=(const CappedOutputCopier&) = delete;

  // The pipe's write end for the child (close-on-exec here); -1 once closed.
  int write_fd() const { return write_end_.get(); }
  // Closes this process's copy of the write end, once the child holds its own.
  void close_write_end() { write_end_.reset(); }
  // Copies what is already in the pipe, then stops the thread; for after
  // the writers have ended (one that lives on cannot hold this up). Safe to
  // call repeatedly.
  void finish();

 private:
  CappedOutputCopier(UniqueFd file, off_t cap, std::string_view full_note);
  void run();
  // Appends `bytes` within the cap.
  void append(std::string_view bytes);
  void write_all(std::string_view bytes);

  UniqueFd file_;
  off_t cap_;
  std::string full_note_;
  off_t size_ = 0;  // of the file, as far as this copier knows
  bool full_ = false;
  UniqueFd read_end_;
  UniqueFd write_end_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::thread thread_;
};

}  // namespace captions
