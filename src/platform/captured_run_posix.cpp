/*
 * Runs a program under one deadline that covers both reading its output and waiting for its exit.
 * The pipe is read until its writers have closed it, then the child is polled until it can be
 * reaped. Running out of time in either phase leads to the same ending: terminate, reap and report
 * a timeout.
 */
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/captured_run.h"
#include "platform/cloexec_pipe.h"

namespace captions {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEndGraceMs = 1000;
constexpr int kEndPollMs = 20;
constexpr std::size_t kReadChunk = 4096;

int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at 0 because a negative timeout would make poll wait forever.
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads the pipe until every writer has closed it or the deadline passes;
// false when the deadline passed first.
bool read_until_closed(int fd, Clock::time_point deadline, std::size_t max_output, std::string& output) {
  char buffer[kReadChunk];
  while (true) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, ms_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    // With a limit of 10000 and 8192 bytes held, a 4096-byte read keeps 1808. Later reads keep 0
    // but still empty the pipe, so the program does not block on it.
    const std::size_t keep = std::min(static_cast<std::size_t>(got), max_output - std::min(max_output, output.size()));
    output.append(buffer, keep);
  }
}

}  // namespace

CapturedRun run_capturing_output(SpawnRequest request, int timeout_ms, std::size_t max_output) {
  CapturedRun run;
  UniqueFd read_end;
  UniqueFd write_end;
  if (!make_cloexec_pipe(read_end, write_end)) return run;
  request.stdout_fd = write_end.get();
  request.stderr_fd = write_end.get();
  const pid_t pid = spawn_process(request);
  // While this copy stays open the pipe never reports end of file, and reading would last until
  // the deadline.
  write_end.reset();
  if (pid < 0) return run;
  run.started = true;

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (read_until_closed(read_end.get(), deadline, max_output, run.output)) {
    // Output closed; the program may still be on its way out.
    while (ms_left(deadline) > 0) {
      // A failed reap also returns here, leaving exit_code at -1.
      if (reap_nonblocking(pid, &run.exit_code) != ReapResult::kRunning) return run;
      std::this_thread::sleep_for(std::chrono::milliseconds(kEndPollMs));
    }
  }
  run.timed_out = true;
  run.exit_code = terminate_and_reap(pid, kEndGraceMs, kEndPollMs);
  return run;
}

}  // namespace captions
