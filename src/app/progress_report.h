#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace captions {

// "--progress" of WAV mode: how much of the file was fed and how much has
// become captions, and the speed against real time, as one line on standard
// error that is redrawn (carriage return) at most every `refresh`; `finish`
// writes the last state and ends the line.
class ProgressReport {
 public:
  using Clock = std::chrono::steady_clock;
  using Writer = std::function<void(const std::string&)>;
  static constexpr std::int64_t kUnknownTotal = -1;

  // `total_ms`: the length of the audio to be fed, or kUnknownTotal for a
  // stream whose length shows only at its end. The writer defaults to
  // standard error.
  explicit ProgressReport(std::int64_t total_ms, Writer writer = {},
                          std::chrono::milliseconds refresh = std::chrono::milliseconds(250));

  // Audio fed so far, and how far (stream ms) all of it is finished.
  void update(std::int64_t fed_ms, std::int64_t processed_ms);
  // A final up to `end_ms` was emitted.
  void processed_until(std::int64_t end_ms);
  void finish();

  // "fed 50.0%  processed 25.0%  speed 3.2x real time"; without a total,
  // "fed 12.0 s  processed 6.5 s  speed 3.2x real time".
  static std::string describe(std::int64_t total_ms, std::int64_t fed_ms,
                              std::int64_t processed_ms, double elapsed_s);

 private:
  void draw_locked(bool force);

  std::mutex mutex_;
  const std::int64_t total_ms_;
  Writer writer_;
  const std::chrono::milliseconds refresh_;
  const Clock::time_point started_ = Clock::now();
  Clock::time_point last_draw_{};
  bool drawn_ = false;
  std::int64_t fed_ms_ = 0;
  std::int64_t processed_ms_ = 0;
};

}  // namespace captions
