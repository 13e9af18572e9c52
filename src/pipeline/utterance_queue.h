#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/queued_utterance.h"

namespace captions {

// One item the worker takes: a committed utterance, or else the pending
// draft translation.
struct WorkerJob {
  bool is_draft = false;
  QueuedUtterance utterance;
  PendingDraft draft;
  int queue_depth = 0;  // utterances left behind this one
};

// How far the worker has got, for status reports (stream milliseconds).
struct QueueProgress {
  std::int32_t depth = 0;
  std::uint64_t committed = 0;
  std::int64_t last_finished_end_ms = 0;
  std::int64_t oldest_unfinished_start_ms = -1;  // -1: nothing waits or is in work
};

// The hand-over between the caller's thread and the worker: committed
// utterances, the one pending draft translation, which utterance the drafts
// belong to, and what the worker is on. Every call takes the queue's own
// lock; the worker waits on its condition variable, callers waiting for the
// worker to catch up on another.
class UtteranceQueue {
 public:
  // ---- run control (caller's thread)
  // A new run: empty, ids from 1, nothing in work.
  void begin_run();
  // A stop with flushing: the worker finishes what is queued, then leaves.
  void drain();
  // A stop without: the queue and the pending draft are dropped, and the
  // worker leaves at its next check.
  void abort();
  // Read by the worker without the lock, between and inside its steps.
  bool aborted() const { return aborted_; }
  // Until the queue is empty and the worker waits for a job; false when
  // `interrupted` says so first.
  bool wait_until_idle(const std::function<bool()>& interrupted);

  // ---- producers (caller's thread)
  // Appends `batch` with the next ids (the first takes the id the shown
  // drafts had) and wakes the worker. The open utterance moves on, so the
  // pending draft translation is dropped, also for an empty batch.
  void commit(std::vector<QueuedUtterance> batch);
  // A draft of the open utterance is shown; returns the utterance's id. With
  // `park`, that draft also waits for translation under the id.
  std::uint64_t mark_draft_shown(std::optional<PendingDraft> park = std::nullopt);
  // The open utterance's draft waits for translation (its language unknown).
  void park_draft(std::string text);
  // A draft translation waiting for the open utterance takes the newer
  // wording when it differs and `translatable` agrees; true when it did.
  bool refresh_parked_draft(const std::string& text, const std::function<bool()>& translatable);
  void drop_pending_draft();

  // ---- worker thread
  // Ends the job the worker was on and waits for the next; none when the
  // worker is to leave. `before_idle_wait` runs, without the lock, when
  // there is nothing to do yet.
  std::optional<WorkerJob> next_job(const std::function<void()>& before_idle_wait);
  // The pending draft of utterance `id` is outdated: an utterance was
  // committed (or waits), or the run is ending.
  bool draft_outdated(std::uint64_t id) const;
  // The rest of a split utterance goes first in the queue; the ids of
  // everything after the utterance move up to make room.
  void insert_after_current(std::vector<QueuedUtterance> pieces);

  // ---- any thread
  QueueProgress progress() const;

 private:
  void finish_job_locked();

  mutable std::mutex mutex_;
  std::condition_variable work_cv_;  // the worker waits for work
  std::condition_variable idle_cv_;  // callers wait for the worker
  std::deque<QueuedUtterance> queue_;
  std::uint64_t next_id_ = 1;  // the open utterance's id: drafts show it
  PendingDraft pending_draft_;
  bool draining_ = false;
  std::atomic<bool> aborted_{false};
  // The worker is on a job (not waiting for one).
  bool worker_busy_ = false;
  // Stream times of the utterance in work (start -1: none) and the end of
  // the latest one finished.
  std::int64_t job_start_ms_ = -1;
  std::int64_t job_end_ms_ = 0;
  std::int64_t last_finished_end_ms_ = 0;
  // Id of the latest draft shown for the open utterance (0: none).
  std::uint64_t open_draft_id_ = 0;
};

}  // namespace captions
