#include <string>
#include <utility>
#include <vector>

#include "common/error_codes.h"
#include "pipeline/model_layout.h"
#include "pipeline/pipeline_impl.h"
#include "pipeline/run_options.h"
#include "pipeline/speech_model_load.h"

namespace captions {

bool CaptionsPipeline::Impl::interrupted() const { return interrupt_check && interrupt_check(); }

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
  starting.active = cfg != nullptr;
  starting.high_tier = cfg != nullptr && is_high_tier(*cfg);
  starting.translation_server = cfg != nullptr && starts_translation_server(*cfg);
  starting.asr_high_server = cfg != nullptr && starts_asr_high_server(*cfg);
}

bool CaptionsPipeline::Impl::stop_and_start(const EngineConfig& cfg, CaptionEventSink sink) {
  stop(false);
  adopt_config(cfg, std::move(sink));

  // The model servers load in their own processes while the speech models
  // load here: "ready" comes after the longer of the two, not their sum.
  StartFailure server_failure;
  servers.launch(cfg, server_failure);
  std::string load_error;
  bool loaded = false;
  {
    SpeechModelLoad load(asr, asr_runtime_config(cfg));
    // A failed load ends the start, so waiting for the servers is pointless.
    servers.wait_ready(server_failure, [&] { return interrupted() || load.failed(); });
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
  servers.keep_serving();
  return begin_run(cfg);
}

void CaptionsPipeline::Impl::adopt_config(const EngineConfig& cfg, CaptionEventSink sink) {
  {
    std::lock_guard<std::mutex> lock(status_mutex);
    config = cfg;
  }
  events.replace_sink(std::move(sink));
  settings.adopt(cfg);
  speakers.reset(cfg.max_speakers);
}

bool CaptionsPipeline::Impl::begin_run(const EngineConfig& cfg) {
  const RunOptions options = run_options(cfg);
  queue.begin_run();
  clock.reset();
  external.begin_run(options.translation);
  intake = std::make_unique<Intake>(options, asr, queue, settings, events, clock);
  worker = std::make_unique<Worker>(options, queue, settings, events, clock, asr, speakers, servers);
  running = true;
  std::string thread_error;
  if (!worker->start(&thread_error)) {
    // As any failed start: nothing of this run is left behind.
    running = false;
    end_run();
    return abandon_start(error_code::kWorkerStartFailed, thread_error);
  }
  emit_ready(cfg.target_lang);
  return true;
}

void CaptionsPipeline::Impl::emit_ready(const std::string& target_lang) {
  events.emit(ReadyEvent{.target_lang = target_lang});
}

bool CaptionsPipeline::Impl::abandon_start(const std::string& code, const std::string& message) {
  release_servers_and_models();
  // A start broken off by the interrupt check is a stop: nothing to report.
  if (!interrupted()) events.emit_error(code, message);
  return false;
}

bool CaptionsPipeline::Impl::flush() {
  if (!running) return true;
  intake->queue_open_speech();
  intake->restart_stream();
  return queue.wait_until_idle(interrupt_check);
}

bool CaptionsPipeline::Impl::wait_for_queued_utterances() {
  // An empty queue is not enough: the worker may still be on the job it
  // took off it last.
  return queue.wait_until_idle(interrupt_check);
}

void CaptionsPipeline::Impl::stop(bool flush) {
  const bool was_running = running.exchange(false);

  if (was_running && flush) {
    intake->queue_open_speech();
    queue.drain();
    worker->join();
  } else if (was_running || worker) {
    queue.abort();
    servers.break_off();
    if (worker) worker->join();
  }
  // The worker holds the run's translator: it goes before the servers.
  end_run();

  if (was_running) emit_reclustered(0);
  release_servers_and_models();
}

void CaptionsPipeline::Impl::end_run() {
  worker.reset();
  intake.reset();
}

void CaptionsPipeline::Impl::release_servers_and_models() {
  servers.release();
  asr.shutdown();
}

void CaptionsPipeline::Impl::emit_reclustered(std::uint64_t limit) {
  if (!config.enable_diarization) return;
  std::vector<SpeakerLabelChange> changed = speakers.recluster(limit);
  if (changed.empty()) return;
  SpeakersReclusteredEvent event;
  for (auto& change : changed) {
    event.assignments.push_back({change.utterance_id, std::move(change.speaker_id)});
  }
  events.emit(std::move(event));
}

}  // namespace captions
