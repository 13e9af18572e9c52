#pragma once

// Private state of CaptionsPipeline, shared by the files that implement it:
// lifecycle, intake, worker, translation dispatch, turn splitting and the
// live settings.
//
// Threads: the caller's (command) thread runs every public operation and the
// audio intake; one worker thread per run finishes utterances.
// Locks: emit_mutex around every sink call, settings_mutex for the live
// settings, speaker_mutex around the clusterer, queue_mutex (+ queue_cv,
// worker_idle_cv) for the queue, the pending draft, the drain flag and the
// worker's busy flag, status_mutex for what status() reads of the run's
// make-up (status() may be called from any thread). The only nesting allowed
// is settings_mutex inside queue_mutex (and the servers' own locks inside
// status_mutex).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "asr_runtime/asr_runtime.h"
#include "pipeline/audio_ring.h"
#include "protocol/caption_event.h"
#include "pipeline/captions_pipeline.h"
#include "protocol/engine_config.h"
#include "pipeline/model_layout.h"
#include "pipeline/queued_utterance.h"
#include "pipeline/refine_plan.h"
#include "pipeline/streaming_draft.h"
#include "servers/high_refine_client.h"
#include "servers/llama_server_keeper.h"
#include "servers/llama_supervisor.h"
#include "speakers/speaker_clusterer.h"
#include "translation/context_window.h"
#include "translation/glossary.h"
#include "translation/translation_backend.h"

namespace captions {

// What the high-accuracy branch of the worker decided for one utterance.
struct HighTierOutcome {
  bool leave = false;  // abort requested during the request
  bool drop = false;   // silence or a rejected retry: no events
  const char* drop_reason = "";  // with drop: a kDropped* reason
  std::string text;    // re-recognised text; empty = keep the first-pass text
  std::string language;
};

// Reasons of a "dropped" notice.
inline constexpr const char* kDroppedSilence = "silence";
inline constexpr const char* kDroppedNoSpeech = "no_speech";
inline constexpr const char* kDroppedImplausible = "implausible";
// Re-recognition failed (or its server was down) and the streaming
// recogniser heard no words: what was said is unknown, so the host hears of
// the utterance even when it showed no drafts of it.
inline constexpr const char* kDroppedRecognitionFailed = "recognition_failed";

// The first failed step of a start: its error code and message.
struct StartFailure {
  std::string code;
  std::string message;
  bool failed() const { return !code.empty(); }
};

// How often a wait of the caller's thread asks the interrupt check.
inline constexpr std::chrono::milliseconds kInterruptPollInterval{25};

struct CaptionsPipeline::Impl {
  Impl();

  // ---- lifecycle (pipeline_lifecycle.cpp)
  bool start(const EngineConfig& cfg, CaptionEventSink sink);
  // The start's own steps, the previous run's stop first.
  bool stop_and_start(const EngineConfig& cfg, CaptionEventSink sink);
  // Records the start in progress for status() (none: nullptr).
  void mark_starting(const EngineConfig* cfg);
  void stop(bool flush);
  bool flush();
  bool wait_for_queued_utterances();
  // Until the queue is empty and the worker waits for a job; false when
  // interrupted first.
  bool wait_for_worker_idle();
  // Whether the caller asked the current start or flush to give up.
  bool interrupted() const;
  // Steps of start: settings of the new run, the model servers (launched,
  // then awaited while the speech models load), fresh run state and the
  // worker. The server steps record the first failure in `failure` instead
  // of reporting it: a failed model load is reported first.
  void adopt_config(const EngineConfig& cfg, CaptionEventSink sink);
  void launch_model_servers(const EngineConfig& cfg, StartFailure& failure);
  void wait_for_model_servers(StartFailure& failure, const std::function<bool()>& give_up);
  void keep_model_servers_serving();
  // Fresh run state, the worker and "ready"; false (rolled back) when the
  // worker cannot be started.
  bool begin_run(const EngineConfig& cfg);
  void reset_run_state();
  void clear_streaming_state();
  // Rolls a failed start back and reports it (unless interrupted); false.
  bool abandon_start(const std::string& code, const std::string& message);
  // Stops the model servers and unloads the speech models of a run.
  void release_servers_and_models();
  // Flushes the recogniser and the VAD and queues the open speech, with the
  // remaining draft as its text. Caller's thread, between audio pushes.
  void queue_open_speech();
  void emit(CaptionEvent event);
  void emit_error(const std::string& code, const std::string& message);
  void emit_reclustered(std::uint64_t limit);
  // False (with the reason) when the system refuses another thread.
  bool start_worker(std::string* error);
  bool high_tier() const { return is_high_tier(config); }

  // ---- intake (pipeline_intake.cpp); caller's thread
  void push_audio(const float* samples, std::size_t n);
  void push_dual_audio(const float* system, const float* mic, std::size_t n);
  // Both require queue_mutex held.
  void enqueue_text_utterance(const std::string& text, std::int64_t end_ms);
  void queue_vad_segment(VadSpeechSegment&& segment, std::string text);
  void assign_channel(QueuedUtterance& utterance, std::int64_t first_sample,
                      std::int64_t end_sample);
  void commit_text_now(const std::string& text, std::int64_t end_ms);
  // Steps of push_audio, in order.
  struct IntakeBlock;
  std::int64_t advance_stream(const float* samples, std::size_t n);
  void recognise_block(const float* samples, std::size_t n, IntakeBlock& block);
  void commit_by_text_rules(IntakeBlock& block);
  void commit_sentence_at_short_pause_if_done(IntakeBlock& block);
  void emit_draft(const IntakeBlock& block, std::int64_t now);
  void offer_draft_translation(const IntakeBlock& block, std::int64_t now);
  bool queue_segments(IntakeBlock& block);
  void close_draft_at_endpoint(const IntakeBlock& block);
  void commit_held_draft_after_timeout(const IntakeBlock& block);

  // ---- worker (pipeline_worker.cpp)
  class Worker;
  void worker_loop();
  std::string dominant_recent_language() const;

  // ---- high tier (pipeline_high_tier.cpp); worker only
  HighTierOutcome refine_high_tier(const QueuedUtterance& utterance,
                                   const SentenceRefinePlan& plan,
                                   const std::vector<std::string>& hotwords,
                                   const std::string& source_lang,
                                   const std::string& target_lang, double duration_s);

  // The request to the high-accuracy server and its slowness bookkeeping.
  HighRefineResult refine_with_high_server(const QueuedUtterance& utterance,
                                           const std::vector<std::string>& hotwords,
                                           const std::string& forced_language);
  void record_high_refine_outcome(const HighRefineResult& result);
  // Whether the speech server can take a request now (never waits for one
  // known to be down); and stopping it for good, relaunches included.
  bool high_asr_server_serving();
  // "ASR_HIGH_SERVER_DOWN", once until the server serves again.
  void report_asr_high_server_down(const char* message);
  void stop_high_asr_server();

  // ---- status and dropped notices (pipeline_status.cpp)
  PipelineStatus status();  // any thread
  // Whether it runs, its tier and its model servers; takes status_mutex.
  void read_run_makeup(PipelineStatus& s);
  // The worker's bookkeeping of the utterance in work; queue_mutex held.
  void begin_job_locked(const QueuedUtterance& utterance);
  void finish_job_locked();
  void reset_job_tracking_locked();
  // Tells the host (when it asked) that drafts it was shown will get no
  // final. Worker only.
  void report_dropped(const QueuedUtterance& utterance, const char* reason);

  // ---- speaker turns (pipeline_turn_split.cpp); worker only
  void split_utterance_at_speaker_turns(QueuedUtterance& utterance);
  float speaker_turn_threshold();
  void queue_after_current(std::vector<QueuedUtterance>& pieces);

  // ---- translation dispatch (pipeline_translation.cpp); worker only
  std::string translate_streaming(std::uint64_t id, const std::string& text,
                                  const std::string& target_lang,
                                  const std::vector<GlossaryEntry>& glossary,
                                  const TranslationContextWindow& context,
                                  double* first_token_ms, std::string* previous_draft,
                                  const std::function<bool()>& cancel_check, bool draft,
                                  std::string* request_out);
  // "MT_SERVER_DOWN", once until the translator is ready again.
  void report_mt_server_down();

  // ---- settings and components
  // status() runs on any thread, also while start, stop or flush run on the
  // caller's. status_mutex guards what it reads of the run's make-up against
  // their writes: config, the `starting` record, and translator,
  // translator_owns_server and high_asr_keeper (status() reads those only
  // while `running` is set; a start writes them before setting it, stop
  // under the lock).
  std::mutex status_mutex;
  // A start is in progress: its tier and the model servers it launches.
  bool starting = false;
  bool starting_high_tier = false;
  bool starting_translation_server = false;
  bool starting_asr_high_server = false;

  EngineConfig config;  // written only by start
  std::function<bool()> interrupt_check;  // caller's thread only
  std::mutex emit_mutex;
  CaptionEventSink event_sink;

  std::mutex settings_mutex;
  std::string target_lang;
  std::string source_lang = "auto";
  std::string audio_source = "system";
  std::vector<std::string> hotwords;
  std::vector<GlossaryEntry> glossary;

  AsrRuntime asr;
  std::shared_ptr<ITranslationBackend> translator;  // written only by start/stop
  // True exactly when translator is an HttpLlamaTranslator whose server
  // this pipeline launched.
  bool translator_owns_server = false;
  // The translation server's launch, kept by start until it is serving.
  std::optional<LlamaServerSpec> translation_spec;
  LlamaSupervisor high_asr_server;
  // Relaunches high_asr_server after a crash; set by start while no worker
  // runs, stopped (not reset) while the worker may still ask it.
  std::unique_ptr<LlamaServerKeeper> high_asr_keeper;

  std::mutex speaker_mutex;
  SpeakerClusterer clusterer;

  HighRefineBreaker refine_breaker;          // worker only
  TranslationContextWindow context_window;  // worker only
  std::thread worker;

  // Draft behaviour switches; kept across runs.
  std::atomic<bool> draft_translation_enabled{true};
  std::atomic<bool> hold_unfinished_at_pause{false};
  std::atomic<bool> commit_sentence_at_short_pause{false};
  std::atomic<std::int64_t> clause_break_after_ms{kDefaultClauseBreakAfterMs};

  // ---- run flags and clock
  std::atomic<bool> running{false};
  std::atomic<bool> abort_requested{false};
  std::int64_t samples_pushed = 0;  // intake thread
  std::atomic<std::int64_t> stream_ms{0};

  // ---- audio rings (intake thread, and stop after intake ended)
  AudioRing mixed_ring;
  AudioRing system_ring;
  AudioRing mic_ring;
  bool dual_mode = false;
  bool dual_tracks_written = false;

  // ---- streaming-draft state (intake thread, and stop)
  StreamingDraftState draft_state;
  std::int64_t last_segment_end_ms = 0;
  std::int64_t last_speech_end_ms = 0;

  // ---- queue state (queue_mutex)
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<QueuedUtterance> utterance_queue;
  std::uint64_t next_utterance_id = 1;
  std::uint64_t open_utterance_id = 1;
  PendingDraft pending_draft;
  bool draining = false;
  // The worker is on a job (not waiting for one); worker_idle_cv is
  // notified whenever it comes back for the next.
  bool worker_busy = false;
  std::condition_variable worker_idle_cv;
  // Stream times of the utterance in work (start -1: none) and the end of
  // the latest one finished, for status reports.
  std::int64_t job_start_ms = -1;
  std::int64_t job_end_ms = 0;
  std::int64_t last_finished_end_ms = 0;
  // Id of the latest draft shown for the open utterance (0: none); handed
  // to the utterance when it is committed.
  std::uint64_t open_draft_id = 0;

  // ---- language mode (read without a lock; changed under settings_mutex
  // while a run is active, so the user's setting and the worker's decisions
  // come one after the other)
  std::atomic<bool> source_lang_unsupported{false};
  std::atomic<bool> source_lang_changed{false};
  std::deque<std::string> recent_languages;  // worker only, at most 5
  std::int32_t supported_streak = 0;          // worker only

  // ---- report latches (worker and dispatch only)
  bool mt_down_reported = false;
  bool asr_high_down_reported = false;
  bool mt_request_failed_reported = false;
};

}  // namespace captions
