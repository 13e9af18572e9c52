/*
 * Runs a small state machine on its own thread: watch a serving server, probe an unresponsive one,
 * relaunch a dead one. Callers and the thread share the state under mutex_, and wake_ tells the
 * thread of changes made by others. The lock is released around health probes and launches, so
 * questions about the state are answered meanwhile.
 */
#include "servers/llama_server_keeper.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "servers/loopback_http.h"

namespace captions {

bool llama_server_answers_health(const ServerEndpoint& endpoint, std::chrono::milliseconds within) {
  return http_get_loopback(endpoint.without_key(), "/health", static_cast<int>(within.count())).status == 200;
}

SseSilenceCheck hung_server_check(const ServerEndpoint& endpoint, std::chrono::milliseconds every) {
  SseSilenceCheck check;
  check.every_ms = static_cast<int>(every.count());
  // The endpoint is captured by value, so the check may outlive the reference passed in.
  check.peer_alive = [endpoint] { return llama_server_answers_health(endpoint); };
  return check;
}

LlamaServerKeeper::LlamaServerKeeper(LlamaSupervisor& supervisor, LlamaServerSpec spec, Timing timing)
    : supervisor_(supervisor), spec_(std::move(spec)), timing_(timing), serving_since_(Clock::now()) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Out of threads: the server stays as it is, only without relaunches.
    finished_ = true;
  }
}

LlamaServerKeeper::~LlamaServerKeeper() { stop(); }

bool LlamaServerKeeper::serving() {
  std::lock_guard lock(mutex_);
  if (stopping_ || state_ != State::kServing) return false;
  if (supervisor_.is_alive()) return true;
  // Marking it down here wakes the thread, so the relaunch need not wait for the next periodic
  // check.
  mark_down_locked();
  return false;
}

void LlamaServerKeeper::report_unresponsive() {
  std::lock_guard lock(mutex_);
  if (stopping_ || state_ != State::kServing) return;
  state_ = State::kUnresponsive;
  wake_.notify_all();
}

ServerState LlamaServerKeeper::state() {
  std::lock_guard lock(mutex_);
  if (stopping_) return ServerState::off;
  switch (state_) {
    case State::kServing:
      if (supervisor_.is_alive()) return ServerState::up;
      mark_down_locked();
      return ServerState::down;
    case State::kUnresponsive:
      return ServerState::down;
    case State::kDown:
      break;
  }
  // During the pause before a relaunch launching_ is still false, so the server shows as down, not
  // starting.
  return launching_ ? ServerState::starting : ServerState::down;
}

void LlamaServerKeeper::stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // A relaunch may be forking a server right now, after any one stop():
  // keep stopping whatever runs until the thread has given up.
  while (!finished_) {
    // The thread needs mutex_ to see stopping_ and to set finished_, so it must be free while the
    // supervisor stops the child.
    lock.unlock();
    supervisor_.stop();
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return finished_; });
  }
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  // A launch may have succeeded after the loop's last stop; with the thread joined, no further one
  // can follow.
  supervisor_.stop();
}

void LlamaServerKeeper::mark_down_locked() {
  // The state test keeps time spent down from counting as service. With a 30 s max_backoff, a
  // server that dies after 5 s keeps the grown pause, one that dies after 40 s resets it to zero.
  if (state_ != State::kDown && Clock::now() - serving_since_ >= timing_.max_backoff) {
    next_backoff_ = std::chrono::milliseconds(0);  // it served a good while: relaunch at once
  }
  state_ = State::kDown;
  wake_.notify_all();
}

void LlamaServerKeeper::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Each step is entered with the lock held and returns with it held, so state_ is read afresh
    // every round.
    switch (state_) {
      case State::kServing:
        watch_serving(lock);
        break;
      case State::kUnresponsive:
        probe_unresponsive(lock);
        break;
      case State::kDown:
        relaunch(lock);
        break;
    }
  }
  finished_ = true;
  wake_.notify_all();
}

// Notices a server that died while nobody asked.
void LlamaServerKeeper::watch_serving(std::unique_lock<std::mutex>& lock) {
  wake_.wait_for(lock, timing_.check_every, [this] { return stopping_ || state_ != State::kServing; });
  if (stopping_ || state_ != State::kServing) return;
  if (!supervisor_.is_alive()) mark_down_locked();
}

void LlamaServerKeeper::probe_unresponsive(std::unique_lock<std::mutex>& lock) {
  // Copied before unlocking, as the probe may take the whole probe_timeout.
  const ServerEndpoint endpoint = supervisor_.endpoint();
  lock.unlock();
  const bool alive = supervisor_.is_alive();
  const bool answers = alive && llama_server_answers_health(endpoint, timing_.probe_timeout);
  lock.lock();
  if (stopping_ || state_ != State::kUnresponsive) return;
  if (!alive) {
    mark_down_locked();
  } else if (answers) {
    // serving_since_ stays as it was: a hang that passes does not restart the time that counts
    // towards resetting the backoff.
    state_ = State::kServing;
  } else {
    wake_.wait_for(lock, timing_.check_every, [this] { return stopping_; });
  }
}

void LlamaServerKeeper::relaunch(std::unique_lock<std::mutex>& lock) {
  if (wake_.wait_for(lock, next_backoff_, [this] { return stopping_; })) return;
  // Raised before the attempt, so a failure or an early death finds the longer pause. With the
  // default timing the waits run 0, 1, 2, 4, 8, 16, then 30 s, as 32 is capped.
  next_backoff_ = std::min(timing_.max_backoff, std::max(timing_.first_backoff, next_backoff_ * 2));
  launching_ = true;
  lock.unlock();
  // The supervisor stops what is left of the old server first.
  const bool started = supervisor_.start(spec_, nullptr, timing_.ready_timeout_ms);
  lock.lock();
  launching_ = false;
  // After a failed start state_ is still kDown, so run() comes straight back here for the next
  // pause.
  if (stopping_ || !started) return;
  state_ = State::kServing;
  serving_since_ = Clock::now();
}

}  // namespace captions
