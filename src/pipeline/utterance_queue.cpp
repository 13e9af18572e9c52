/*
 * Passes work between the caller's thread and the worker under one mutex. Producers append
 * committed utterances or overwrite a single draft slot, and next_job hands out utterances first
 * and the draft only when none wait. next_id_ is the id the next commit will give, so a draft is
 * current only while its id equals it. The worker counts as busy from the moment a job is returned
 * until it calls next_job again, which is also what closes the previous job's stream times.
 */
#include "pipeline/utterance_queue.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

namespace captions {

namespace {

// How often a wait of the caller's thread asks the interrupt check.
constexpr std::chrono::milliseconds kInterruptPollInterval{25};

}  // namespace

void UtteranceQueue::begin_run() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  next_id_ = 1;
  pending_draft_ = PendingDraft{};
  draining_ = false;
  aborted_ = false;
  worker_busy_ = false;
  job_start_ms_ = -1;
  job_end_ms_ = 0;
  last_finished_end_ms_ = 0;
  open_draft_id_ = 0;
}

void UtteranceQueue::drain() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that it cannot fall between the worker's test of its wait condition
    // and its sleep, which would lose the wake-up.
    draining_ = true;
  }
  work_cv_.notify_all();
}

void UtteranceQueue::abort() {
  aborted_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    pending_draft_ = PendingDraft{};
    // The wait in next_job tests draining_, not aborted_; without this a sleeping worker would
    // wake, find its condition false and sleep on.
    draining_ = true;
  }
  work_cv_.notify_all();
}

bool UtteranceQueue::wait_until_idle(const std::function<bool()>& interrupted) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The check runs with the mutex held, so it must not call back into the queue. A parked draft
  // that the worker has not taken does not keep this waiting.
  while (!queue_.empty() || worker_busy_) {
    if (interrupted && interrupted()) return false;
    idle_cv_.wait_for(lock, kInterruptPollInterval);
  }
  return true;
}

void UtteranceQueue::commit(std::vector<QueuedUtterance> batch) {
  const bool any = !batch.empty();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (QueuedUtterance& u : batch) {
      u.id = next_id_++;
      // Only the first utterance inherits the draft's id: with next_id_ at 5 and a draft shown
      // under 5, a batch of two gets ids 5 and 6 and draft ids 5 and 0.
      u.draft_id = std::exchange(open_draft_id_, 0);
      queue_.push_back(std::move(u));
    }
    pending_draft_ = PendingDraft{};
  }
  if (any) work_cv_.notify_one();
}

std::uint64_t UtteranceQueue::mark_draft_shown(std::optional<PendingDraft> park) {
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = next_id_;
    open_draft_id_ = id;
    if (!park) return id;
    pending_draft_ = std::move(*park);
    pending_draft_.id = id;
    pending_draft_.occupied = true;
  }
  work_cv_.notify_one();
  return id;
}

void UtteranceQueue::park_draft(std::string text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_draft_ = PendingDraft{next_id_, std::move(text), std::string(), false, true};
  }
  work_cv_.notify_one();
}

bool UtteranceQueue::refresh_parked_draft(const std::string& text,
                                          const std::function<bool()>& translatable) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_draft_.occupied || pending_draft_.id != next_id_ || pending_draft_.text == text ||
      !translatable()) {
    return false;
  }
  pending_draft_.text = text;
  return true;
}

void UtteranceQueue::drop_pending_draft() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_draft_ = PendingDraft{};
}

std::optional<WorkerJob> UtteranceQueue::next_job(const std::function<void()>& before_idle_wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  worker_busy_ = false;
  finish_job_locked();
  idle_cv_.notify_all();
  if (!draining_ && queue_.empty() && !pending_draft_.occupied) {
    // The hook runs unlocked, so work may arrive meanwhile; the wait below tests its condition
    // before sleeping and misses none of it.
    lock.unlock();
    before_idle_wait();
    lock.lock();
  }
  if (!draining_) {
    work_cv_.wait(lock, [&] { return !queue_.empty() || pending_draft_.occupied || draining_; });
  }
  if (aborted_) return std::nullopt;
  WorkerJob job;
  if (!queue_.empty()) {
    job.utterance = std::move(queue_.front());
    queue_.pop_front();
    job.queue_depth = static_cast<int>(queue_.size());
    job_start_ms_ = job.utterance.start_ms;
    job_end_ms_ = job.utterance.end_ms;
  } else if (draining_) {
    return std::nullopt;  // a pending draft translation is dropped
  } else {
    job.is_draft = true;
    job.draft = std::exchange(pending_draft_, PendingDraft{});
  }
  worker_busy_ = true;
  return job;
}

void UtteranceQueue::finish_job_locked() {
  if (job_start_ms_ < 0) return;
  // A speaker-turn split put the rest of the utterance back at the head of
  // the queue: only the piece before it is finished.
  std::int64_t end = job_end_ms_;
  // For a job from 1000 to 5000 whose rest was put back starting at 3000, only the time up to 3000
  // counts as finished.
  if (!queue_.empty()) end = std::min(end, queue_.front().start_ms);
  last_finished_end_ms_ = std::max(last_finished_end_ms_, end);
  job_start_ms_ = -1;
}

bool UtteranceQueue::draft_outdated(std::uint64_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return draining_ || !queue_.empty() || next_id_ != id;
}

void UtteranceQueue::insert_after_current(std::vector<QueuedUtterance> pieces) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t extra = pieces.size();
  // With 4 in work, 5 and 6 waiting and two pieces, the waiting ones become 7 and 8 and next_id_
  // goes from 7 to 9. The pieces must already carry 5 and 6, since nothing here numbers them.
  for (auto& waiting : queue_) waiting.id += extra;
  next_id_ += extra;
  if (pending_draft_.occupied) pending_draft_.id += extra;
  queue_.insert(queue_.begin(), std::make_move_iterator(pieces.begin()),
                std::make_move_iterator(pieces.end()));
}

QueueProgress UtteranceQueue::progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  QueueProgress p;
  p.depth = static_cast<std::int32_t>(queue_.size());
  p.committed = next_id_ - 1;
  p.last_finished_end_ms = last_finished_end_ms_;
  if (job_start_ms_ >= 0) p.oldest_unfinished_start_ms = job_start_ms_;
  for (const QueuedUtterance& u : queue_) {
    if (p.oldest_unfinished_start_ms < 0 || u.start_ms < p.oldest_unfinished_start_ms) {
      p.oldest_unfinished_start_ms = u.start_ms;
    }
  }
  return p;
}

}  // namespace captions
