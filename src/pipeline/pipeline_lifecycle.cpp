#include <optional>
#include <system_error>
#include <utility>

#include "asr/hotwords.h"
#include "asr/language_id.h"
#include "common/error_codes.h"
#include "common/utf8.h"
#include "pipeline/model_layout.h"
#include "pipeline/pipeline_impl.h"
#include "pipeline/speech_model_load.h"
#include "speakers/diarizer_config.h"
#include "text/active_draft.h"
#include "text/pause_rules.h"
#include "translation/http_llama_translator.h"

namespace captions {

CaptionsPipeline::Impl::Impl()
    // DiarizerConfig defaults are the engine's clustering values.
    : clusterer(DiarizerConfig{}), context_window(5, 2, 2400, 30000) {}

void CaptionsPipeline::Impl::emit(CaptionEvent event) {
  if (event.ts_ms() == 0) event.set_ts_ms(wall_clock_ms());
  std::lock_guard<std::mutex> lock(emit_mutex);
  if (event_sink) event_sink(event);
}

void CaptionsPipeline::Impl::emit_error(const std::string& code, const std::string& message) {
  emit(ErrorEvent{.code = code, .message = message});
}

void CaptionsPipeline::Impl::emit_reclustered(std::uint64_t limit) {
  if (!config.enable_diarization) return;
  std::vector<SpeakerLabelChange> changed;
  {
    std::lock_guard<std::mutex> lock(speaker_mutex);
    changed = clusterer.recluster(static_cast<std::size_t>(limit));
  }
  if (changed.empty()) return;
  SpeakersReclusteredEvent event;
  for (auto& change : changed) {
    event.assignments.push_back({change.utterance_id, std::move(change.speaker_id)});
  }
  emit(std::move(event));
}

bool CaptionsPipeline::Impl::interrupted() const { return interrupt_check && interrupt_check(); }

void CaptionsPipeline::Impl::adopt_config(const EngineConfig& cfg, CaptionEventSink sink) {
  {
    std::lock_guard<std::mutex> lock(status_mutex);
    config = cfg;
  }
  {
    CaptionEventSink old;
    std::lock_guard<std::mutex> lock(emit_mutex);
    old = std::exchange(event_sink, std::move(sink));
  }
  const std::string configured_source = cfg.source_lang.empty() ? "auto" : cfg.source_lang;
  {
    std::lock_guard<std::mutex> lock(settings_mutex);
    target_lang = cfg.target_lang;
    source_lang = configured_source;
    audio_source = cfg.audio_source.empty() ? "system" : cfg.audio_source;
    hotwords = limit_hotwords(cfg.hotwords);
    glossary = cfg.glossary;
  }
  {
    std::lock_guard<std::mutex> lock(speaker_mutex);
    clusterer.reset();
    clusterer.set_max_speakers(static_cast<std::size_t>(cfg.max_speakers));
  }

  mixed_ring.clear();
  system_ring.clear();
  mic_ring.clear();
  dual_mode = false;
  dual_tracks_written = false;
  source_lang_unsupported =
      configured_source != "auto" && !is_xasr_supported_language(configured_source);
  recent_languages.clear();
  supported_streak = 0;
  source_lang_changed = false;
  abort_requested = false;
  asr_high_down_reported = false;
  mt_down_reported = false;
  mt_request_failed_reported = false;
  refine_breaker = HighRefineBreaker{};
}

bool CaptionsPipeline::Impl::abandon_start(const std::string& code, const std::string& message) {
  release_servers_and_models();
  // A start broken off by the interrupt check is a stop: nothing to report.
  if (!interrupted()) emit_error(code, message);
  return false;
}

void CaptionsPipeline::Impl::launch_model_servers(const EngineConfig& cfg, StartFailure& failure) {
  translator.reset();
  translator_owns_server = false;
  translation_spec.reset();
  if (cfg.enable_translation && cfg.translation_backend) {
    if (!cfg.translation_backend->is_ready()) {
      failure = {error_code::kMtBackendNotReady, "injected translation backend is not ready"};
      return;
    }
    translator = cfg.translation_backend;
  } else if (cfg.enable_translation) {
    translation_spec = translation_server_spec(cfg);
    auto local = std::make_shared<HttpLlamaTranslator>();
    std::string server_error;
    if (!translation_spec || !local->supervisor.launch(*translation_spec, &server_error)) {
      failure = {error_code::kMtServerFailed, server_error};
      return;
    }
    // Owned from here, so that a rollback stops it.
    translator = std::move(local);
    translator_owns_server = true;
  }
  const std::optional<LlamaServerSpec> high_spec = asr_high_server_spec(cfg);
  std::string server_error;
  if (high_spec && !high_asr_server.launch(*high_spec, &server_error)) {
    failure = {error_code::kAsrHighServerFailed, server_error};
  }
}

void CaptionsPipeline::Impl::wait_for_model_servers(StartFailure& failure,
                                                    const std::function<bool()>& give_up) {
  std::string server_error;
  if (!failure.failed() && translator_owns_server) {
    auto& local = static_cast<HttpLlamaTranslator&>(*translator);
    if (!local.supervisor.wait_ready(&server_error, kModelServerReadyTimeoutMs, give_up)) {
      failure = {error_code::kMtServerFailed, server_error};
    }
  }
  if (!failure.failed() && asr_high_server_spec(config) &&
      !high_asr_server.wait_ready(&server_error, kModelServerReadyTimeoutMs, give_up)) {
    failure = {error_code::kAsrHighServerFailed, server_error};
  }
}

void CaptionsPipeline::Impl::keep_model_servers_serving() {
  if (translator_owns_server) {
    static_cast<HttpLlamaTranslator&>(*translator).keep_serving(*translation_spec, kModelServerReadyTimeoutMs);
  }
  if (const std::optional<LlamaServerSpec> spec = asr_high_server_spec(config)) {
    LlamaServerKeeper::Timing timing;
    timing.ready_timeout_ms = kModelServerReadyTimeoutMs;
    high_asr_keeper = std::make_unique<LlamaServerKeeper>(high_asr_server, *spec, timing);
  }
}

void CaptionsPipeline::Impl::reset_run_state() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    draining = false;
    worker_busy = false;
    utterance_queue.clear();
    next_utterance_id = 1;
    open_utterance_id = 1;
    pending_draft = PendingDraft{};
    reset_job_tracking_locked();
  }
  clear_streaming_state();
  last_segment_end_ms = 0;
  last_speech_end_ms = 0;
  context_window.clear();
  samples_pushed = 0;
  stream_ms = 0;
}

void CaptionsPipeline::Impl::clear_streaming_state() {
  draft_state = StreamingDraftState{};
}

bool CaptionsPipeline::Impl::start(const EngineConfig& cfg, CaptionEventSink sink) {
  // status() tells of this start from its first moment, while a previous run
  // is being stopped too.
  mark_starting(&cfg);
  const bool started = stop_and_start(cfg, std::move(sink));
  mark_starting(nullptr);
  return started;
}

void CaptionsPipeline::Impl::mark_starting(const EngineConfig* cfg) {
  std::lock_guard<std::mutex> lock(status_mutex);
  starting = cfg != nullptr;
  starting_high_tier = cfg != nullptr && is_high_tier(*cfg);
  starting_translation_server = cfg != nullptr && translation_server_spec(*cfg).has_value();
  starting_asr_high_server = cfg != nullptr && asr_high_server_spec(*cfg).has_value();
}

bool CaptionsPipeline::Impl::stop_and_start(const EngineConfig& cfg, CaptionEventSink sink) {
  stop(false);
  adopt_config(cfg, std::move(sink));

  // The model servers load in their own processes while the speech models
  // load here: "ready" comes after the longer of the two, not their sum.
  StartFailure server_failure;
  launch_model_servers(cfg, server_failure);
  std::string load_error;
  bool loaded = false;
  {
    SpeechModelLoad load(asr, asr_runtime_config(cfg));
    // A failed load ends the start, so waiting for the servers is pointless.
    wait_for_model_servers(server_failure, [&] { return interrupted() || load.failed(); });
    loaded = load.wait(&load_error);
  }
  // Of several failures the speech models' is reported, then the first
  // server's (in launch order); an interrupted start reports none.
  if (!loaded) return abandon_start(error_code::kAsrInitFailed, load_error);
  if (server_failure.failed()) return abandon_start(server_failure.code, server_failure.message);
  if (interrupted()) {
    // Rolled back as a failure, silently.
    release_servers_and_models();
    return false;
  }
  keep_model_servers_serving();
  return begin_run(cfg);
}

bool CaptionsPipeline::Impl::begin_run(const EngineConfig& cfg) {
  reset_run_state();
  running = true;
  std::string thread_error;
  if (!start_worker(&thread_error)) {
    // As any failed start: nothing of this run is left behind.
    running = false;
    return abandon_start(error_code::kWorkerStartFailed, thread_error);
  }

  emit(ReadyEvent{.target_lang = cfg.target_lang});
  return true;
}

bool CaptionsPipeline::Impl::start_worker(std::string* error) {
  try {
    worker = std::thread([this] { worker_loop(); });
    return true;
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the worker thread: ") + e.what();
    return false;
  }
}

void CaptionsPipeline::Impl::queue_open_speech() {
  std::vector<VadSpeechSegment> segments;
  const std::string final_text = trim_whitespace(asr.flush_streaming(segments));
  const bool unsupported = source_lang_unsupported;
  std::string remaining = unsupported ? draft_state.held : draft_state.active;
  if (!unsupported && !final_text.empty()) {
    const ActiveDraft tail =
        extract_active_draft(final_text, draft_state.committed_prefix, !config.enable_refinement);
    if (!tail.text.empty()) remaining = join_held_draft(draft_state.held, tail.text);
  }
  draft_state.held.clear();
  std::lock_guard<std::mutex> lock(queue_mutex);
  pending_draft = PendingDraft{};
  if (!config.enable_refinement) {
    segments.clear();
    const std::string text = trim_whitespace(remaining);
    if (!text.empty()) enqueue_text_utterance(text, 0);
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    queue_vad_segment(std::move(segments[i]), i == 0 ? remaining : std::string());
  }
  open_utterance_id = next_utterance_id;
}

bool CaptionsPipeline::Impl::flush() {
  if (!running) return true;
  queue_open_speech();
  // The recogniser's stream ended with the flush; later audio opens a new
  // one, and the draft state starts over with it.
  asr.restart_streaming();
  clear_streaming_state();
  queue_cv.notify_all();

  return wait_for_worker_idle();
}

bool CaptionsPipeline::Impl::wait_for_queued_utterances() {
  // An empty queue is not enough: the worker may still be on the job it
  // took off it last.
  return wait_for_worker_idle();
}

bool CaptionsPipeline::Impl::wait_for_worker_idle() {
  std::unique_lock<std::mutex> lock(queue_mutex);
  while (!utterance_queue.empty() || worker_busy) {
    if (interrupted()) return false;
    worker_idle_cv.wait_for(lock, kInterruptPollInterval);
  }
  return true;
}

void CaptionsPipeline::Impl::stop(bool flush) {
  const bool was_running = running.exchange(false);

  if (was_running && flush) {
    queue_open_speech();
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      draining = true;
    }
    queue_cv.notify_all();
    if (worker.joinable()) worker.join();
  } else if (was_running || worker.joinable()) {
    abort_requested = true;
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      utterance_queue.clear();
      pending_draft = PendingDraft{};
      draining = true;
    }
    queue_cv.notify_all();
    stop_high_asr_server();
    if (translator) translator->cancel();
    if (worker.joinable()) worker.join();
  }

  if (was_running) emit_reclustered(0);
  release_servers_and_models();
}

void CaptionsPipeline::Impl::release_servers_and_models() {
  stop_high_asr_server();
  std::unique_ptr<LlamaServerKeeper> keeper;
  std::shared_ptr<ITranslationBackend> released;
  bool owned = false;
  {
    // Taken out under the lock, ended outside it: status() need not wait
    // for a server to stop.
    std::lock_guard<std::mutex> lock(status_mutex);
    keeper = std::move(high_asr_keeper);  // no worker asks it any more
    released = std::move(translator);
    owned = std::exchange(translator_owns_server, false);
  }
  keeper.reset();
  if (released && owned) released->shutdown();
  released.reset();
  asr.shutdown();
}

}  // namespace captions
