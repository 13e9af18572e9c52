#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace captions {

// Turns on the GPU between translations and the embedding program's speech
// synthesis. One process-wide instance (`GpuGate::instance()`); separate
// instances exist only for tests.
class GpuGate {
 public:
  using Clock = std::chrono::steady_clock;

  // The longest a translation waits for its turn before running without one.
  static constexpr std::chrono::milliseconds kTranslationMaxWait{7000};
  // How often a waiting translation asks whether it is still wanted.
  static constexpr std::chrono::milliseconds kCancelPoll{25};

  static GpuGate& instance();

  GpuGate() = default;
  GpuGate(const GpuGate&) = delete;
  GpuGate& operator=(const GpuGate&) = delete;

  // Translation side: waits at most kTranslationMaxWait for a turn, and
  // stops waiting within kCancelPoll once `cancelled` (may be empty) returns
  // true. Returns true when the turn was taken (and must be released), false
  // when the translation goes ahead without one (or was cancelled).
  bool acquire_for_translation(const std::function<bool()>& cancelled = {});

  // Gives the GPU back (translation or speech synthesis); a measured
  // translation's duration feeds the moving average.
  void release();

  // Speech-synthesis side. Lets at most one waiting translation go first;
  // false on time-out, leaving `busy` as it was.
  bool acquire_for_tts(int timeout_ms);
  // Gives the GPU up, then acquires it again as above.
  bool yield_to_translation(int timeout_ms);
  // Whether synthesis that has run for `elapsed_ms` should pause and yield.
  bool tts_should_yield(std::int64_t elapsed_ms);

  struct Snapshot {
    bool busy = false;
    bool measuring = false;
    int waiters = 0;
    std::uint64_t admitted = 0;
    std::uint64_t admit_limit = 0;
    double translation_ms_average = 0.0;
  };
  Snapshot snapshot() const;

 private:
  static constexpr std::uint64_t kNoLimit = UINT64_MAX;

  bool wait_for_tts_grant(std::unique_lock<std::mutex>& lock, int timeout_ms);
  void take_translation_turn();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool busy_ = false;
  bool measuring_ = false;
  int waiters_ = 0;
  std::uint64_t admitted_ = 0;
  std::uint64_t admit_limit_ = kNoLimit;
  Clock::time_point first_wait_started_at_{};
  Clock::time_point acquired_at_{};
  double translation_ms_average_ = 1200.0;
};

// Holds a translation's turn on a gate for its scope, so every way out of
// the translation (including exceptions) gives the GPU back.
class GpuTranslationTurn {
 public:
  explicit GpuTranslationTurn(GpuGate& gate, const std::function<bool()>& cancelled = {})
      : gate_(gate), taken_(gate.acquire_for_translation(cancelled)) {}
  ~GpuTranslationTurn() {
    if (taken_) gate_.release();
  }
  GpuTranslationTurn(const GpuTranslationTurn&) = delete;
  GpuTranslationTurn& operator=(const GpuTranslationTurn&) = delete;

  bool taken() const { return taken_; }

 private:
  GpuGate& gate_;
  bool taken_;
};

// The yield rule: with a translation waiting for `waited_ms` (negative when
// none waits), synthesis that has run `elapsed_ms` yields once it has run
// longer than an average translation plus 300 ms, or once the translation
// has waited `limit_ms`.
bool tts_should_yield_gpu(std::int64_t waited_ms, std::int64_t elapsed_ms, std::int64_t average_ms,
                          std::int64_t limit_ms);

}  // namespace captions
