/*
 * Turns two positions in the audio, fed and processed, into a status line that overwrites itself.
 * One mutex covers both positions and the drawing, so reports from several threads neither mix
 * their output nor move a position backwards. A report inside the refresh interval still updates
 * the positions and shows up in the next draw; finish draws regardless of the interval.
 */
#include "app/progress_report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace captions {

namespace {

void write_stderr(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // progress is best effort
    done += static_cast<std::size_t>(n);
  }
}

double percent(std::int64_t part, std::int64_t total) {
  // A total of zero counts as complete, which also keeps the division below from dividing by zero.
  if (total <= 0) return 100.0;
  return 100.0 * static_cast<double>(std::clamp<std::int64_t>(part, 0, total)) /
         static_cast<double>(total);
}

}  // namespace

ProgressReport::ProgressReport(std::int64_t total_ms, Writer writer,
                               std::chrono::milliseconds refresh)
    : total_ms_(total_ms), writer_(writer ? std::move(writer) : Writer(write_stderr)),
      refresh_(refresh) {}

std::string ProgressReport::describe(std::int64_t total_ms, std::int64_t fed_ms,
                                     std::int64_t processed_ms, double elapsed_s) {
  const bool known = total_ms != kUnknownTotal;
  // Processed time is held to the total, or without one to what was fed, so the speed never counts
  // audio beyond that. With 6400 ms processed in 2 s the speed is 3.2.
  const std::int64_t ceiling = std::max<std::int64_t>(known ? total_ms : fed_ms, 0);
  const double processed_s = static_cast<double>(std::clamp<std::int64_t>(processed_ms, 0, ceiling)) / 1000.0;
  const double speed = elapsed_s > 0.0 ? processed_s / elapsed_s : 0.0;
  char buf[160];
  if (known) {
    std::snprintf(buf, sizeof buf, "fed %.1f%%  processed %.1f%%  speed %.1fx real time",
                  percent(fed_ms, total_ms), percent(processed_ms, total_ms), speed);
  } else {
    std::snprintf(buf, sizeof buf, "fed %.1f s  processed %.1f s  speed %.1fx real time",
                  static_cast<double>(std::max<std::int64_t>(fed_ms, 0)) / 1000.0, processed_s, speed);
  }
  return buf;
}

void ProgressReport::update(std::int64_t fed_ms, std::int64_t processed_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  fed_ms_ = std::max(fed_ms_, fed_ms);
  processed_ms_ = std::max(processed_ms_, processed_ms);
  draw_locked(false);
}

void ProgressReport::processed_until(std::int64_t end_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  processed_ms_ = std::max(processed_ms_, end_ms);
  draw_locked(false);
}

void ProgressReport::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Everything fed has been finished once the run has ended.
  processed_ms_ = std::max(processed_ms_, fed_ms_);
  draw_locked(true);
  writer_("\n");
}

void ProgressReport::draw_locked(bool force) {
  const Clock::time_point now = Clock::now();
  // The first draw passes through drawn_, since last_draw_ holds no real time until then.
  if (!force && drawn_ && now - last_draw_ < refresh_) return;
  last_draw_ = now;
  drawn_ = true;
  const double elapsed_s = std::chrono::duration<double>(now - started_).count();
  // The writer runs with the mutex held, so it must not call back into this object.
  writer_("\r" + describe(total_ms_, fed_ms_, processed_ms_, elapsed_s));
}

}  // namespace captions
