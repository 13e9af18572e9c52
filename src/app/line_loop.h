#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "protocol/host_command.h"
#include "app/line_reader.h"
#include "platform/unique_fd.h"

namespace captions {

// What the handler of one input line wants next.
enum class LineVerdict {
  kContinue,     // read the next line
  kStop,         // leave the loop; exit code 0
  kStartFailed,  // leave at once; exit code 1
};

// Runs the host's commands for the command loop.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // On the loop's calling thread, one command at a time, in input order.
  // Every command, those answered at once included (when the loop has no
  // reading thread).
  virtual LineVerdict run(const HostCommand& command) = 0;
  // On the reading thread, possibly while run() is busy: a command whose
  // role is kAnswerAtOnce.
  virtual void answer_at_once(const HostCommand& command) = 0;
};

// The stdio mode's loop: lines are read from `input_fd` on a thread of their
// own and run on the thread that calls run(), one at a time and in order.
// A host that waits for each command sees exactly that. While a long command
// runs (a start waiting for its model servers, a flush), input is read on:
//  - "status" is answered at once (it always is);
//  - a plain "stop", end of input or the stop descriptor break the long
//    command off (see breaking_off()), drop whatever is queued behind it
//    and end the loop with 0;
//  - "stop" with "flush" takes its place in the queue: the session ends once
//    everything before it and its own flush are done; end of input no longer
//    breaks anything off (a plain "stop" still does);
//  - anything else waits in the queue and runs afterwards, in order; nothing
//    runs after a stop.
class LineLoop {
 public:
  // `stop_fd` (the stop signals' descriptor, or -1) ends the reading at once.
  LineLoop(int input_fd, int stop_fd, CommandRunner& runner);
  LineLoop(const LineLoop&) = delete;
  LineLoop& operator=(const LineLoop&) = delete;

  // Until a stop, end of input, the stop descriptor or a failed start.
  // Returns the exit code: 1 after a start that failed (and was not broken
  // off), otherwise 0.
  int run();

  // Whether the host asked for the long command in progress to be broken
  // off. Start and flush ask this while they wait (any thread may). A start
  // that failed counts as broken off only when it was told so here: then it
  // reported nothing, and the loop ends with 0.
  bool breaking_off() {
    if (!break_off_) return false;
    break_off_told_ = true;
    return true;
  }

 private:
  LineLoop(int input_fd, int stop_fd, CommandRunner& runner, std::array<int, 2> wake);

  // Reading thread.
  void read_lines();
  // Hands one command over, answers it or drops it; false once reading
  // should end.
  bool offer(HostCommand command);
  void input_ended(bool stopped);
  // Calling thread.
  int run_commands();
  // Without a reading thread (none could be started): one line at a time.
  int run_one_at_a_time();
  void finish();

  CommandRunner& runner_;
  // Written by the calling thread to end a wait of the reader.
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  LineReader reader_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<HostCommand> queue_;
  bool executing_ = false;     // run() is on a command
  bool long_running_ = false;  // ... and it is a long one
  bool stop_queued_ = false;   // a stop is in the queue or running
  bool input_ended_ = false;
  bool finished_ = false;      // the calling thread left the loop
  std::atomic<bool> break_off_{false};
  std::atomic<bool> break_off_told_{false};
};

}  // namespace captions
