/*
 * Shares the GPU between translations and speech synthesis, one turn at a time, through a flag
 * guarded by a mutex and a condition variable. Translations wait up to a fixed limit and then run
 * without a turn. Synthesis lets at most one more translation in ahead of it by capping the
 * admission count, and can hand over its turn midway. Measured translation times feed the decision
 * on when it should do so.
 */
#include "translation/gpu_gate.h"

#include <algorithm>

namespace captions {
namespace {

double elapsed_ms_since(GpuGate::Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(GpuGate::Clock::now() - since).count();
}

}  // namespace

GpuGate& GpuGate::instance() {
  static GpuGate gate;
  return gate;
}

// The caller must hold mutex_. measuring_ marks the turn as a translation's, so release() times
// only those.
void GpuGate::take_translation_turn() {
  busy_ = true;
  measuring_ = true;
  ++admitted_;
  acquired_at_ = Clock::now();
}

bool GpuGate::acquire_for_translation(const std::function<bool()>& cancelled) {
  std::unique_lock<std::mutex> lock(mutex_);
  const Clock::time_point start = Clock::now();
  // Marks when the queue last became non-empty, and does not move when the first waiter leaves
  // while others remain.
  if (waiters_++ == 0) first_wait_started_at_ = start;
  const Clock::time_point deadline = start + kTranslationMaxWait;
  for (;;) {
    if (!busy_ && admitted_ < admit_limit_) {
      --waiters_;
      take_translation_turn();
      return true;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    if (!cancelled) {
      cv_.wait_until(lock, deadline);
      continue;
    }
    // Nothing notifies the gate of a stop or a superseded draft: look.
    cv_.wait_until(lock, std::min(deadline, now + kCancelPoll));
    // The state may change while the lock is dropped, so the loop tests it again.
    lock.unlock();
    const bool give_up = cancelled();  // may take the caller's own locks
    lock.lock();
    if (give_up) break;
  }
  // Waited long enough (or no longer wanted): the translation goes on
  // without a turn. One waiter fewer can let a speech-synthesis grant through.
  --waiters_;
  cv_.notify_all();
  return false;
}

void GpuGate::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (measuring_) {
      // With an average of 400 ms, a 600 ms turn moves it to 460 ms.
      translation_ms_average_ = 0.7 * translation_ms_average_ + 0.3 * elapsed_ms_since(acquired_at_);
      measuring_ = false;
    }
    // Clears the flag without checking who holds the turn, so only a caller that was granted one
    // may call this.
    busy_ = false;
  }
  cv_.notify_all();
}

bool GpuGate::wait_for_tts_grant(std::unique_lock<std::mutex>& lock, int timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // At most one more translation may be admitted ahead of the synthesis.
  const std::uint64_t limit = admitted_ + 1;
  // With 10 admitted so far the cap is 11, so one waiter may enter and the next is held back. Each
  // way out lifts the cap again, or waiting translations would stay blocked.
  admit_limit_ = limit;
  cv_.notify_all();
  while (busy_ || (waiters_ > 0 && admitted_ < admit_limit_)) {
    if (cv_.wait_until(lock, deadline) != std::cv_status::timeout) continue;
    if (busy_) {
      admit_limit_ = kNoLimit;
      cv_.notify_all();
      return false;
    }
    if (waiters_ == 0) break;
    admit_limit_ = kNoLimit;
    // The gate is idle but translations still wait. If none used the place offered to them,
    // synthesis gives way; otherwise it takes its turn.
    if (admitted_ < limit) {
      cv_.notify_all();
      return false;
    }
    busy_ = true;
    cv_.notify_all();
    return true;
  }
  admit_limit_ = kNoLimit;
  busy_ = true;
  cv_.notify_all();
  return true;
}

bool GpuGate::acquire_for_tts(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return wait_for_tts_grant(lock, timeout_ms);
}

// The caller must hold the turn. With no translation waiting it gets the turn straight back; after
// false it no longer holds it.
bool GpuGate::yield_to_translation(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  busy_ = false;
  return wait_for_tts_grant(lock, timeout_ms);
}

bool GpuGate::tts_should_yield(std::int64_t elapsed_ms) {
  std::int64_t waited_ms = -1;
  std::int64_t average_ms = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiters_ > 0) waited_ms = static_cast<std::int64_t>(elapsed_ms_since(first_wait_started_at_));
    average_ms = static_cast<std::int64_t>(translation_ms_average_);
  }
  return tts_should_yield_gpu(waited_ms, elapsed_ms, average_ms, 5000);
}

GpuGate::Snapshot GpuGate::snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Snapshot{busy_, measuring_, waiters_, admitted_, admit_limit_, translation_ms_average_};
}

bool tts_should_yield_gpu(std::int64_t waited_ms, std::int64_t elapsed_ms, std::int64_t average_ms,
                          std::int64_t limit_ms) {
  if (waited_ms < 0) return false;
  // With an average of 400 ms, synthesis yields once elapsed_ms reaches 700, or earlier if a
  // translation has waited limit_ms.
  return elapsed_ms >= average_ms + 300 || waited_ms >= limit_ms;
}

}  // namespace captions
