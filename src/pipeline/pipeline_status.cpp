/*
 * Builds a status snapshot from the run's make-up, read under status_mutex, and the progress that
 * the clock and the queue report.
 */
#include <algorithm>

#include "pipeline/model_layout.h"
#include "pipeline/pipeline_impl.h"

namespace captions {

PipelineStatus CaptionsPipeline::Impl::status() {
  PipelineStatus s;
  read_run_makeup(s);
  s.audio_received_ms = clock.now_ms();
  const QueueProgress progress = queue.progress();
  s.queue_depth = progress.depth;
  s.utterances_committed = progress.committed;
  s.last_finished_end_ms = progress.last_finished_end_ms;
  // A stopped run finishes nothing more (an aborted job may be left marked).
  if (s.running && progress.oldest_unfinished_start_ms >= 0) {
    // With 12000 ms received and the oldest unfinished utterance starting at 9500, the lag is
    // 2500; a start ahead of the clock gives 0.
    s.lag_ms = std::max<std::int64_t>(0, s.audio_received_ms - progress.oldest_unfinished_start_ms);
  }
  return s;
}

void CaptionsPipeline::Impl::read_run_makeup(PipelineStatus& s) {
  std::lock_guard<std::mutex> lock(status_mutex);
  s.running = running;
  // During a start, config may still be the previous run's, so the tier comes from what
  // mark_starting noted.
  if (!s.running && starting.active) {
    s.tier = starting.high_tier ? kHighTier : kStandardTier;
    if (starting.translation_server) s.translation_server = ServerState::starting;
    if (starting.asr_high_server) s.asr_high_server = ServerState::starting;
    return;
  }
  s.tier = is_high_tier(config) ? kHighTier : kStandardTier;
  if (!s.running) return;
  const ServerStates states = servers.states();
  s.translation_server = states.translation;
  s.asr_high_server = states.asr_high;
}

}  // namespace captions
