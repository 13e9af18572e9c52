#include "app/line_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

#include "platform/heap_trim.h"

namespace captions {

namespace {

// A line longer than this leaves memory behind worth giving back.
constexpr std::size_t kLargeLineBytes = std::size_t{1} << 20;

std::array<int, 2> open_pipe() {
  std::array<int, 2> fds{-1, -1};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) fds = {-1, -1};
  return fds;
}

}  // namespace

LineLoop::LineLoop(int input_fd, int stop_fd, CommandRunner& runner)
    : LineLoop(input_fd, stop_fd, runner, open_pipe()) {}

LineLoop::LineLoop(int input_fd, int stop_fd, CommandRunner& runner, std::array<int, 2> wake)
    : runner_(runner), wake_read_(wake[0]), wake_write_(wake[1]), reader_(input_fd, {stop_fd, wake[0]}) {}

int LineLoop::run() {
  // Without a way to end its wait, a reading thread could outlive the loop.
  if (!wake_write_) return run_one_at_a_time();
  std::thread reading;
  try {
    reading = std::thread([this] { read_lines(); });
  } catch (const std::system_error&) {
    return run_one_at_a_time();
  }
  const int code = run_commands();
  finish();
  reading.join();
  return code;
}

void LineLoop::read_lines() {
  std::string line;
  while (reader_.next_line(line)) {
    HostCommand command = parse_host_command(line);
    if (line.size() >= kLargeLineBytes) {
      // The parsed command holds what is still needed: the line and the
      // room it was read into go back now (the heap is trimmed once the
      // command has run).
      std::string().swap(line);
      reader_.release_spare_memory();
    }
    if (!offer(std::move(command))) break;
  }
  input_ended(reader_.stopped());
}

bool LineLoop::offer(HostCommand command) {
  const CommandRole role = command_role(command);
  std::unique_lock<std::mutex> lock(mutex_);
  if (finished_) return false;
  if (role == CommandRole::kAnswerAtOnce) {
    // The command thread may be busy for long; the answer needs nothing
    // from it. Answered outside the lock: writing it may wait for the host.
    lock.unlock();
    runner_.answer_at_once(command);
    return true;
  }
  const bool busy = executing_ || !queue_.empty();
  if (role == CommandRole::kStop && busy) {
    break_off_ = true;
    changed_.notify_all();
    return false;
  }
  // Nothing runs after a stop; a stop that finishes first leaves room for
  // "status" and for a plain "stop" to cut it short.
  if (stop_queued_) return true;
  stop_queued_ = ends_session(role);
  queue_.push_back(std::move(command));
  changed_.notify_all();
  // The next line is read once this command is done, as when one thread
  // did both, unless a long command runs: then reading goes on.
  changed_.wait(lock, [this] { return finished_ || long_running_ || (queue_.empty() && !executing_); });
  return !finished_;
}

void LineLoop::input_ended(bool stopped) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Woken because the loop is over: there is nothing left to break off.
  if (finished_) return;
  input_ended_ = true;
  // End of input is a stop too: it breaks off a start or flush in progress
  // and drops whatever waits, unless a stop that finishes first was asked
  // for. A stop signal drops it all.
  const bool pending = long_running_ || !queue_.empty();
  if (stopped || (pending && !stop_queued_)) break_off_ = true;
  changed_.notify_all();
}

int LineLoop::run_commands() {
  for (;;) {
    HostCommand command;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return break_off_ || input_ended_ || !queue_.empty(); });
      if (break_off_ || queue_.empty()) return 0;
      command = std::move(queue_.front());
      queue_.pop_front();
      executing_ = true;
      long_running_ = runs_long(command_role(command));
    }
    changed_.notify_all();
    const LineVerdict verdict = runner_.run(command);
    const bool large = command.line_bytes >= kLargeLineBytes;
    command = HostCommand{};
    // The line, its JSON and what handling it decoded (its audio) are all
    // free again: hand the memory back instead of holding the burst's peak
    // for the rest of the session.
    if (large) trim_heap_if_worthwhile();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      executing_ = false;
      long_running_ = false;
    }
    changed_.notify_all();
    switch (verdict) {
      case LineVerdict::kContinue:
        break;
      case LineVerdict::kStop:
        return 0;
      case LineVerdict::kStartFailed:
        // A start broken off by the host is a stop, not a failure.
        return break_off_told_ ? 0 : 1;
    }
  }
}

int LineLoop::run_one_at_a_time() {
  std::string line;
  while (reader_.next_line(line)) {
    const LineVerdict verdict = runner_.run(parse_host_command(line));
    if (line.size() >= kLargeLineBytes) {
      std::string().swap(line);
      reader_.release_spare_memory();
      trim_heap_if_worthwhile();
    }
    if (verdict == LineVerdict::kStop) return 0;
    if (verdict == LineVerdict::kStartFailed) return 1;
  }
  return 0;
}

void LineLoop::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
  // Ends the reader's wait for input; the pipe stays readable.
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_write_.get(), &byte, 1);
}

}  // namespace captions
