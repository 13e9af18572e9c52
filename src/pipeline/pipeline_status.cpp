#include <algorithm>
#include <memory>
#include <string_view>

#include "pipeline/pipeline_impl.h"
#include "translation/http_llama_translator.h"

namespace captions {

PipelineStatus CaptionsPipeline::status() { return impl_->status(); }

PipelineStatus CaptionsPipeline::Impl::status() {
  PipelineStatus s;
  read_run_makeup(s);
  s.audio_received_ms = stream_ms;
  std::int64_t oldest_unfinished_ms = -1;
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    s.queue_depth = static_cast<std::int32_t>(utterance_queue.size());
    s.utterances_committed = next_utterance_id - 1;
    s.last_finished_end_ms = last_finished_end_ms;
    if (job_start_ms >= 0) oldest_unfinished_ms = job_start_ms;
    for (const QueuedUtterance& u : utterance_queue) {
      if (oldest_unfinished_ms < 0 || u.start_ms < oldest_unfinished_ms) {
        oldest_unfinished_ms = u.start_ms;
      }
    }
  }
  // A stopped run finishes nothing more (an aborted job may be left marked).
  if (s.running && oldest_unfinished_ms >= 0) {
    s.lag_ms = std::max<std::int64_t>(0, s.audio_received_ms - oldest_unfinished_ms);
  }
  return s;
}

void CaptionsPipeline::Impl::read_run_makeup(PipelineStatus& s) {
  std::lock_guard<std::mutex> lock(status_mutex);
  s.running = running;
  if (!s.running && starting) {
    s.tier = starting_high_tier ? "high" : "standard";
    if (starting_translation_server) s.translation_server = ServerState::starting;
    if (starting_asr_high_server) s.asr_high_server = ServerState::starting;
    return;
  }
  s.tier = high_tier() ? "high" : "standard";
  if (!s.running) return;
  if (translator && translator_owns_server) {
    if (auto* local = dynamic_cast<HttpLlamaTranslator*>(translator.get())) {
      s.translation_server = local->server_state();
    }
  }
  if (high_asr_keeper) s.asr_high_server = high_asr_keeper->state();
}

void CaptionsPipeline::Impl::begin_job_locked(const QueuedUtterance& utterance) {
  job_start_ms = utterance.start_ms;
  job_end_ms = utterance.end_ms;
}

void CaptionsPipeline::Impl::finish_job_locked() {
  if (job_start_ms < 0) return;
  // A speaker-turn split put the rest of the utterance back at the head of
  // the queue: only the piece before it is finished.
  std::int64_t end = job_end_ms;
  if (!utterance_queue.empty()) end = std::min(end, utterance_queue.front().start_ms);
  last_finished_end_ms = std::max(last_finished_end_ms, end);
  job_start_ms = -1;
}

void CaptionsPipeline::Impl::reset_job_tracking_locked() {
  job_start_ms = -1;
  job_end_ms = 0;
  last_finished_end_ms = 0;
  open_draft_id = 0;
}

void CaptionsPipeline::Impl::report_dropped(const QueuedUtterance& utterance, const char* reason) {
  // Without drafts the host has nothing to clear, unless nobody knows what
  // the utterance said: then it hears of it under the committed id.
  const bool unknown = reason == std::string_view(kDroppedRecognitionFailed);
  const std::uint64_t id = utterance.draft_id != 0 ? utterance.draft_id : unknown ? utterance.id : 0;
  if (!config.report_dropped || id == 0 || abort_requested) return;
  emit(DroppedEvent{.utterance_id = id, .reason = reason});
}

}  // namespace captions
