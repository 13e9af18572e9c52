#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "asr_runtime/asr_runtime.h"
#include "pipeline/event_channel.h"
#include "pipeline/high_tier_refiner.h"
#include "pipeline/language_mode.h"
#include "pipeline/live_settings.h"
#include "pipeline/model_servers.h"
#include "pipeline/queued_utterance.h"
#include "pipeline/run_options.h"
#include "pipeline/speaker_labels.h"
#include "pipeline/stream_clock.h"
#include "pipeline/translation_dispatch.h"
#include "pipeline/utterance_queue.h"
#include "translation/context_window.h"

namespace captions {

// The worker of one run, on a thread of its own: takes committed utterances
// (and, between them, the pending draft translation) off the queue and does
// everything after a commit: re-recognition, checks, language, speaker
// turns and labels, translation, and the "final" and "metrics" events. Its
// state (translation context, language history, the refinement breaker,
// the outage latches) is its thread's alone; the parts it shares with the
// caller's thread it reaches through their own locks.
class Worker {
 public:
  Worker(const RunOptions& options, UtteranceQueue& queue, LiveSettings& settings,
         EventChannel& events, const StreamClock& clock, AsrRuntime& asr,
         SpeakerLabels& speakers, ModelServers& servers);
  // Joins the thread.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // False (with the reason) when the system refuses another thread.
  bool start(std::string* error);
  // Returns once the thread has left: after the queue was drained or
  // aborted.
  void join();

 private:
  enum class JobEnd { next, leave };

  // What re-recognition made of an utterance.
  struct RefineOutcome {
    std::optional<JobEnd> end;  // set: the job ends here
    std::string text;           // empty: keep the first-pass text
    std::string language_hint;
    bool refined = false;
    bool guard_fallback = false;
    bool skipped = false;
  };

  // The final's translation and how long it took.
  struct FinalTranslation {
    std::string text;
    double first_token_ms = 0.0;
    double total_ms = 0.0;
  };

  // The worker's memory of the draft translation of one utterance id.
  struct DraftTranslationMemory {
    std::optional<std::uint64_t> id;
    std::string text;
    std::string* for_id(std::uint64_t utterance_id);
  };

  // Jobs (worker.cpp).
  void run();
  JobEnd run_draft_job(const PendingDraft& job);
  bool draft_superseded(const PendingDraft& job) const;
  JobEnd run_utterance_job(QueuedUtterance u, int queue_depth);
  void apply_source_lang_change();
  void track_language(const std::string& text, double duration_s, const std::string& language,
                      bool refined);
  FinalTranslation translate_final(const QueuedUtterance& u, const std::string& text,
                                   const std::string& target, bool guard_fallback);
  std::string assign_speaker(const QueuedUtterance& u);
  // Every place that ends an utterance without a final goes through here.
  JobEnd drop(const QueuedUtterance& u, const char* reason);
  void emit_final(const QueuedUtterance& u, const std::string& text, const std::string& language,
                  const std::string& target, const std::string& speaker,
                  const RefineOutcome& refine, bool same_language,
                  const FinalTranslation& translation);
  void emit_metrics(double asr_rtf, const FinalTranslation& translation, int queue_depth,
                    bool refine_skipped);

  // Recognition (worker_recognition.cpp).
  void split_at_speaker_turns(QueuedUtterance& u);
  RefineOutcome refine_utterance(const QueuedUtterance& u, int queue_depth, double duration_s);
  void refine_on_high_tier(const QueuedUtterance& u, const SentenceRefinePlan& plan,
                           const std::string& source_lang, bool has_text, double duration_s,
                           RefineOutcome& out);
  std::string recognise_offline(const QueuedUtterance& u);

  const RunOptions options_;
  UtteranceQueue& queue_;
  LiveSettings& settings_;
  EventChannel& events_;
  const StreamClock& clock_;
  AsrRuntime& asr_;
  SpeakerLabels& speakers_;

  LanguageTracker languages_;
  TranslationContextWindow context_window_;
  TranslationDispatch translation_;
  HighTierRefiner high_tier_;
  DraftTranslationMemory draft_memory_;
  JobSettings job_settings_;  // copied at the start of each job
  std::thread thread_;        // last: it runs with everything above in place
};

}  // namespace captions
