#pragma once

// The parts of CaptionsPipeline and the lifecycle that wires them. Each part
// owns its state and, when more than one thread reaches it, its lock; a part
// reaches another only through the references it was constructed with.
//
// Threads: the caller's thread runs every public operation, audio intake
// (Intake) and external transcripts; the worker thread of a run (Worker)
// finishes utterances; `status` may run on any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "asr_runtime/asr_runtime.h"
#include "pipeline/captions_pipeline.h"
#include "protocol/engine_config.h"
#include "pipeline/event_channel.h"
#include "pipeline/external_transcripts.h"
#include "pipeline/intake.h"
#include "pipeline/live_settings.h"
#include "pipeline/model_servers.h"
#include "pipeline/speaker_labels.h"
#include "pipeline/stream_clock.h"
#include "pipeline/utterance_queue.h"
#include "pipeline/worker.h"

namespace captions {

// A start in progress, as status reports tell of it: its tier and the model
// servers it launches.
struct StartingRun {
  bool active = false;
  bool high_tier = false;
  bool translation_server = false;
  bool asr_high_server = false;
};

struct CaptionsPipeline::Impl {
  // ---- lifecycle (pipeline_lifecycle.cpp); caller's thread
  bool start(const EngineConfig& cfg, CaptionEventSink sink);
  void stop(bool flush);
  bool flush();
  bool wait_for_queued_utterances();
  void emit_reclustered(std::uint64_t limit);

  // ---- status (pipeline_status.cpp); any thread
  PipelineStatus status();

  // Parts that live as long as the pipeline.
  EventChannel events;
  LiveSettings settings;
  StreamClock clock;
  SpeakerLabels speakers;
  AsrRuntime asr;
  ModelServers servers;
  UtteranceQueue queue;
  ExternalTranscripts external{clock, settings, queue, events};

  // The run. `running` is read by any thread; the rest is the caller's.
  std::atomic<bool> running{false};
  EngineConfig config;  // written only by start, under status_mutex
  std::unique_ptr<Intake> intake;
  std::unique_ptr<Worker> worker;
  std::function<bool()> interrupt_check;

 private:
  // Steps of start: the previous run's stop, the settings of the new run,
  // the model servers (launched, then awaited while the speech models
  // load), and the run's intake and worker.
  bool stop_and_start(const EngineConfig& cfg, CaptionEventSink sink);
  void mark_starting(const EngineConfig* cfg);
  void adopt_config(const EngineConfig& cfg, CaptionEventSink sink);
  // False (rolled back) when the worker cannot be started.
  bool begin_run(const EngineConfig& cfg);
  void end_run();
  // Rolls a failed start back and reports it (unless interrupted); false.
  bool abandon_start(const std::string& code, const std::string& message);
  // Stops the model servers and unloads the speech models of a run.
  void release_servers_and_models();
  // Whether the caller asked the current start or flush to give up.
  bool interrupted() const;
  void emit_ready(const std::string& target_lang);
  // Whether it runs, its tier and its model servers.
  void read_run_makeup(PipelineStatus& s);

  // status() runs on any thread, also while start, stop or flush run on the
  // caller's: this guards what it reads of the run's make-up (config and
  // the start in progress) against their writes.
  std::mutex status_mutex;
  StartingRun starting;
};

}  // namespace captions
