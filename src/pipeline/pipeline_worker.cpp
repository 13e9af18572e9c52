/*
 * Runs the worker thread: it takes one job at a time from the queue, copies the live settings and
 * handles the job as a draft translation or as a committed utterance. An utterance passes a
 * silence check, a split at speaker turns, re-recognition, language tracking, translation and
 * speaker assignment, and ends as a final event with metrics or is dropped with a reason.
 * Utterances go before drafts, and a draft gives up as soon as a final is waiting. Queue state is
 * guarded by queue_mutex, settings by settings_mutex and the clusterer by speaker_mutex;
 * recognition and translation run with none of these held by the worker.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

#include "asr/language_id.h"
#include "asr/transcript_checks.h"
#include "common/pcm.h"
#include "common/utf8.h"
#include "pipeline/pipeline_impl.h"
#include "platform/heap_trim.h"
#include "speakers/audio_measures.h"

namespace captions {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Loudness floors for is_silence. An utterance with an RMS of 0.001 is dropped when the recogniser
// heard no words, but kept when it did, since that floor is ten times lower.
constexpr double kSilenceRmsNoText = 0.003;
constexpr double kSilenceRmsWithText = 0.0003;
constexpr double kMinEmbeddingSeconds = 0.65;
constexpr std::size_t kMaxRecentLanguages = 5;

double elapsed_ms(SteadyClock::time_point since) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count();
}

// One item taken from the queue.
struct WorkerJob {
  // Tells which of the two payloads below is filled. queue_depth counts the utterances left after
  // this one was taken and stays 0 for a draft.
  bool is_draft = false;
  QueuedUtterance utterance;
  PendingDraft draft;
  int queue_depth = 0;
};

// "leave" ends the worker thread, "next" goes back for another job.
enum class JobEnd { next, leave };

// The worker's per-run memory of the draft translation of one utterance id.
struct DraftTranslationMemory {
  std::optional<std::uint64_t> id;
  std::string text;

  // Drafts of one utterance, and its final when it keeps their id, share this text, so each
  // translation can build on the one before; another id starts empty. The pointer leads into this
  // object and is written through by the translation step.
  std::string* for_id(std::uint64_t utterance_id) {
    if (id != utterance_id) {
      id = utterance_id;
      text.clear();
    }
    return &text;
  }
};

// Taken once per job, so a glossary update in the middle of a job counts from the next one. A
// final reads the target language again after recognition.
struct SettingsCopy {
  std::vector<std::string> hotwords;
  std::vector<GlossaryEntry> glossary;
  std::string target_lang;
};

}  // namespace

// Per-run state and steps of the worker thread.
class CaptionsPipeline::Impl::Worker {
 public:
  explicit Worker(CaptionsPipeline::Impl& p) : p_(p) {}

  void run() {
    for (;;) {
      WorkerJob job;
      if (!take_job(job)) return;
      {
        // Held for the copy only, so the setters do not wait while a job recognises or translates.
        std::lock_guard<std::mutex> lock(p_.settings_mutex);
        settings_ = SettingsCopy{p_.hotwords, p_.glossary, p_.target_lang};
      }
      const JobEnd end = job.is_draft ? run_draft_job(job.draft)
                                      : run_utterance_job(std::move(job.utterance), job.queue_depth);
      if (end == JobEnd::leave) return;
    }
  }

 private:
  bool take_job(WorkerJob& job) {
    std::unique_lock<std::mutex> lock(p_.queue_mutex);
    // Each call first closes the job before it, so those waiting for an idle worker are woken here
    // and not at the end of the job itself. The first call of a run comes through here as well.
    p_.worker_busy = false;
    p_.finish_job_locked();
    p_.worker_idle_cv.notify_all();
    if (!p_.draining && p_.utterance_queue.empty() && !p_.pending_draft.occupied) {
      // Nothing to do: memory a drained backlog left in the heap goes back
      // to the system before the wait.
      lock.unlock();
      trim_heap_if_worthwhile();
      // Work may have arrived while the lock was released; the wait below tests its condition
      // before sleeping, so a notification sent meanwhile is not lost.
      lock.lock();
    }
    // While draining, the worker does not wait: it takes the remaining utterances one after
    // another and then leaves. The wait condition does not look at abort_requested, so an abort
    // has to set draining too in order to wake an idle worker.
    if (!p_.draining) {
      p_.queue_cv.wait(lock, [&] {
        return !p_.utterance_queue.empty() || p_.pending_draft.occupied || p_.draining;
      });
    }
    if (p_.abort_requested) return false;
    if (!p_.utterance_queue.empty()) {
      job.utterance = std::move(p_.utterance_queue.front());
      p_.utterance_queue.pop_front();
      job.queue_depth = static_cast<int>(p_.utterance_queue.size());
      p_.begin_job_locked(job.utterance);
      // Set under the same lock that removed the utterance, so nobody sees an empty queue and an
      // idle worker while this job is still to be done.
      p_.worker_busy = true;
      return true;
    }
    if (p_.draining) return false;  // a pending draft translation is dropped
    job.is_draft = true;
    job.draft = std::exchange(p_.pending_draft, PendingDraft{});
    p_.worker_busy = true;
    return true;
  }

  // False (after reporting once) when there is no usable translator.
  bool translator_ready() {
    if (!p_.translator || !p_.translator->is_ready()) {
      p_.report_mt_server_down();
      return false;
    }
    // A usable translator ends the outage, so the next one is reported again.
    p_.mt_down_reported = false;
    return true;
  }

  void apply_source_lang_change() {
    // The exchange makes the reset happen once per change, and here, between jobs, so the history
    // is not cleared under an utterance in work. Languages heard and context gathered under the
    // old setting no longer count.
    if (!p_.source_lang_changed.exchange(false)) return;
    p_.recent_languages.clear();
    p_.supported_streak = 0;
    p_.context_window.clear();
  }

  // Whether the draft of `job` is outdated (or no longer wanted).
  bool draft_superseded(const PendingDraft& job) {
    std::lock_guard<std::mutex> lock(p_.queue_mutex);
    // Asked before the translation and again while it runs, as its cancel check. A draft of
    // utterance 7 ends once 8 is open, and a waiting final ends it too, because finals must not
    // queue behind drafts.
    if (p_.draining || !p_.utterance_queue.empty() || p_.open_utterance_id != job.id) return true;
    return !job.lang_known && p_.source_lang_unsupported;
  }

  JobEnd run_draft_job(const PendingDraft& job) {
    // The conditions for queueing a draft are tested again, since the settings may have changed
    // while it sat in the slot.
    if (!p_.config.enable_translation || !p_.draft_translation_enabled) return JobEnd::next;
    if (!translator_ready()) return JobEnd::next;
    if (!job.lang_known && p_.source_lang_unsupported) return JobEnd::next;
    if (should_skip_same_language_with_known_source(job.text, job.known_lang,
                                                    settings_.target_lang)) {
      return JobEnd::next;
    }
    if (draft_superseded(job)) return JobEnd::next;
    apply_source_lang_change();
    // A draft carries no start time, so the context is prepared for the current stream time; a
    // final uses its own start.
    p_.context_window.prepare_for_utterance(settings_.target_lang, p_.stream_ms);
    const std::function<bool()> cancel_check = [this, &job] { return draft_superseded(job); };
    // The result is not used: the text has already reached the host as delta events. With no
    // request asked for, the draft is not recorded in the context window either.
    p_.translate_streaming(job.id, job.text, settings_.target_lang, settings_.glossary,
                           p_.context_window, nullptr, draft_memory_.for_id(job.id), cancel_check,
                           true, nullptr);
    return JobEnd::next;
  }

  std::string read_source_lang() {
    std::lock_guard<std::mutex> lock(p_.settings_mutex);
    return p_.source_lang;
  }

  void clear_pending_draft() {
    std::lock_guard<std::mutex> lock(p_.queue_mutex);
    p_.pending_draft = PendingDraft{};
  }

  // Switches drafts off while the speech is in a language the streaming
  // recogniser does not cover, and back on after two substantial utterances
  // in one it does.
  void track_language(const std::string& text, double duration_s, const std::string& language,
                      bool refined) {
    bool newly_unsupported = false;
    {
      // The decision and the flag change happen under the settings lock, as
      // set_source_lang's do: the user's setting is never overwritten by a
      // decision made from the setting before it.
      std::lock_guard<std::mutex> lock(p_.settings_mutex);
      newly_unsupported = update_language_mode(text, duration_s, language, refined);
    }
    // Removes a draft queued before the flag was set. It takes queue_mutex, so it waits until
    // settings_mutex is released.
    if (newly_unsupported) clear_pending_draft();
  }

  // Requires settings_mutex. True when the flag was newly set.
  bool update_language_mode(const std::string& text, double duration_s,
                            const std::string& language, bool refined) {
    const std::string& source = p_.source_lang;
    if (!source.empty() && source != "auto") {
      const bool unsupported = !is_xasr_supported_language(source);
      // With a fixed source language the flag simply follows the setting. exchange returns the old
      // value, so the result is true only on the change from supported to unsupported.
      return !p_.source_lang_unsupported.exchange(unsupported) && unsupported;
    }
    // Under "auto" only re-recognised text with a definite language counts as evidence; first-pass
    // text and hotword fallbacks leave the flag alone.
    if (!refined || language == "none" || language == "other") return false;
    const bool supported = is_xasr_supported_language(language);
    const bool substantial = supported
                                 ? is_substantial_xasr_utterance(text, duration_s, language)
                                 : is_substantial_foreign_utterance(text, duration_s, language);
    if (substantial) {
      p_.recent_languages.push_back(language);
      while (p_.recent_languages.size() > kMaxRecentLanguages) p_.recent_languages.pop_front();
    }
    // One such utterance is enough to switch drafts off, substantial or not, and it breaks any
    // streak towards switching them on.
    if (!supported) {
      p_.supported_streak = 0;
      return !p_.source_lang_unsupported.exchange(true);
    }
    // The streak is compared before it is raised: the first substantial utterance sees 0 and makes
    // it 1, the second sees 1 and clears the flag. A supported but slight utterance neither adds
    // to the streak nor resets it.
    if (p_.source_lang_unsupported && substantial && p_.supported_streak++ >= 1) {
      p_.source_lang_unsupported = false;
      p_.supported_streak = 0;
    }
    return false;
  }

  std::string assign_speaker(const QueuedUtterance& u) {
    const std::vector<float>& audio = u.speaker_samples.empty() ? u.samples : u.speaker_samples;
    // Stays negative when nothing was measured, as for the "me" channel or missing audio.
    float ratio = -1.0f;
    std::vector<float> embedding;
    if (u.speaker_channel != "me" && !audio.empty()) {
      ratio = compute_highband_energy_ratio_16k(audio.data(), audio.size());
      // Short audio gives no embedding: 0.5 s still yields the energy ratio, but the clusterer
      // gets an empty embedding. One that came with the utterance is used instead of extracting it
      // again.
      if (p_.asr.has_speaker_embedding() &&
          static_cast<double>(audio.size()) / static_cast<double>(kSampleRate) >= kMinEmbeddingSeconds) {
        embedding = u.speaker_embedding.empty()
                        ? p_.asr.extract_speaker_embedding(audio.data(), audio.size())
                        : u.speaker_embedding;
      }
    }
    // Taken after the measurements, so that set_max_speakers does not wait for the embedding
    // model.
    std::lock_guard<std::mutex> lock(p_.speaker_mutex);
    return p_.clusterer.assign_online(u.id, u.start_ms, u.end_ms, u.speaker_channel, embedding,
                                      ratio);
  }

  // What re-recognition made of an utterance.
  struct RefineOutcome {
    std::optional<JobEnd> end;  // set: the job ends here
    std::string text;           // empty: keep the first-pass text
    std::string language_hint;
    bool refined = false;
    // Set when the recognition was rejected as a recital of the hotwords and the first-pass text
    // took its place.
    bool guard_fallback = false;
    // Set when there was audio but the plan decided against refining; it stays false when
    // refinement is switched off.
    bool skipped = false;
  };

  // The final's translation and how long it took.
  struct FinalTranslation {
    std::string text;
    double first_token_ms = 0.0;
    double total_ms = 0.0;
  };

  // Every place that ends an utterance without a final goes through here.
  JobEnd drop(const QueuedUtterance& u, const char* reason) {
    p_.report_dropped(u, reason);
    return JobEnd::next;
  }

  // Takes its own copy because the split at speaker turns receives the utterance by non-const
  // reference. The duration is therefore measured after the split.
  JobEnd run_utterance_job(QueuedUtterance u, int queue_depth) {
    apply_source_lang_change();
    if (is_silence(u)) return drop(u, kDroppedSilence);
    p_.split_utterance_at_speaker_turns(u);

    const double duration_s = utterance_seconds(u);
    const auto t0 = SteadyClock::now();
    RefineOutcome refine = refine_utterance(u, queue_depth, duration_s);
    if (refine.end) return *refine.end;
    if (p_.abort_requested) return JobEnd::leave;

    // An empty refinement falls back to the first-pass words; if those are empty too, there is
    // nothing to show.
    std::string final_text = refine.text.empty() ? trim_whitespace(u.text) : std::move(refine.text);
    if (final_text.empty()) return drop(u, kDroppedNoSpeech);
    // External transcripts are exempt: their duration comes from the host's times, not from audio.
    if (!u.external && is_short_silence_hallucination(final_text, duration_s)) {
      return drop(u, kDroppedImplausible);
    }

    const auto t1 = SteadyClock::now();
    const std::string language = settle_language(u, final_text, refine.language_hint);
    track_language(final_text, duration_s, language, refine.refined);

    std::string target;
    {
      std::lock_guard<std::mutex> lock(p_.settings_mutex);
      // Read again because recognition takes time and the user may have switched meanwhile. This
      // one value serves the same-language check, the translation and the final event, so they
      // agree.
      target = p_.target_lang;
    }
    const bool same_language = is_same_language(u, final_text, language, target, refine.refined);
    FinalTranslation translation;
    // translator_ready comes last because it reports an outage, which an utterance that needs no
    // translation should not cause.
    if (!same_language && p_.config.enable_translation && translator_ready()) {
      translation = translate_final(u, final_text, target, refine.guard_fallback);
    }
    if (p_.abort_requested) return JobEnd::leave;

    std::string speaker;
    if (p_.config.enable_diarization && !u.external) speaker = assign_speaker(u);

    // The final goes out even when translation failed or was not wanted; translated_text is then
    // empty.
    p_.emit(FinalEvent{.utterance_id = u.id,
                       .source_text = final_text,
                       .translated_text = translation.text,
                       .source_lang = language,
                       .target_lang = target,
                       .speaker_id = speaker,
                       .speaker_channel = u.speaker_channel,
                       .refined = refine.refined,
                       .guard_fallback = refine.guard_fallback,
                       .same_language_skipped = same_language,
                       .start_ms = u.start_ms,
                       .end_ms = u.end_ms,
                       .speech_end_ms = u.speech_end_ms,
                       .committed_ts_ms = u.committed_ts_ms,
                       .mt_total_ms = translation.total_ms});
    // Recognition time over speech time: 0.6 s spent on 3 s of speech gives 0.2. utterance_seconds
    // does not return zero, so the division is defined.
    p_.emit(MetricsEvent{.asr_rtf = std::chrono::duration<double>(t1 - t0).count() / duration_s,
                         .mt_ttft_ms = translation.first_token_ms,
                         .mt_total_ms = translation.total_ms,
                         .queue_depth = queue_depth,
                         .refine_skipped = refine.skipped});
    return JobEnd::next;
  }

  // Audio too quiet to hold speech (quieter still when the recogniser heard
  // words in it).
  static bool is_silence(const QueuedUtterance& u) {
    if (u.text_only) return false;
    if (u.samples.empty()) return true;
    const double floor = trim_whitespace(u.text).empty() ? kSilenceRmsNoText : kSilenceRmsWithText;
    return root_mean_square(u.samples.data(), u.samples.size()) < floor;
  }

  static double utterance_seconds(const QueuedUtterance& u) {
    // Text without audio is measured by its times, at least 0.25 s (1000 to 4000 gives 3.0); audio
    // by its sample count, at least 0.05 s.
    return u.samples.empty()
               ? static_cast<double>(std::max<std::int64_t>(u.end_ms - u.start_ms, 250)) / 1000.0
               : std::max(static_cast<double>(u.samples.size()) / static_cast<double>(kSampleRate), 0.05);
  }

  // Re-recognises the utterance when the plan allows, and guards against a
  // recognition that only recites the hotwords.
  RefineOutcome refine_utterance(const QueuedUtterance& u, int queue_depth, double duration_s) {
    RefineOutcome out;
    const std::string source_lang = read_source_lang();
    // How far the stream has moved on since the utterance ended: at 20000 an utterance that ended
    // at 17500 lags by 2500 ms.
    const std::int64_t lag_ms = std::max<std::int64_t>(0, p_.stream_ms - u.end_ms);
    const bool has_text = !trim_whitespace(u.text).empty();
    const bool breaker_tripped = p_.high_tier() && p_.refine_breaker.blocking(SteadyClock::now());
    const SentenceRefinePlan plan =
        plan_sentence_refine(queue_depth, lag_ms, has_text, breaker_tripped);
    if (!p_.config.enable_refinement) return out;

    const bool has_audio = !u.samples.empty();
    out.skipped = has_audio && !plan.refine;
    if (has_audio && plan.refine) {
      if (p_.high_tier()) {
        refine_on_high_tier(u, plan, source_lang, has_text, duration_s, out);
        if (out.end) return out;
      } else if (p_.asr.has_qwen06b()) {
        out.text = recognise_offline(u);
      }
    }
    // refined is still false here, so the caller uses the first-pass text.
    if (out.text.empty()) return out;
    if (is_hotword_dump_hallucination(out.text, settings_.hotwords)) {
      // If the first pass heard nothing either, this is empty and the caller drops the utterance
      // as no speech. The language hint belonged to the rejected text, so it goes too.
      out.text = u.text;
      out.language_hint.clear();
      out.guard_fallback = true;
    } else {
      out.refined = true;
    }
    return out;
  }

  // The high-accuracy server's text; sets out.end when the job ends here.
  void refine_on_high_tier(const QueuedUtterance& u, const SentenceRefinePlan& plan,
                           const std::string& source_lang, bool has_text, double duration_s,
                           RefineOutcome& out) {
    HighTierOutcome outcome = p_.refine_high_tier(u, plan, settings_.hotwords, source_lang,
                                                  settings_.target_lang, duration_s);
    if (outcome.leave) out.end = JobEnd::leave;
    else if (outcome.drop) out.end = drop(u, outcome.drop_reason);
    if (out.end) return;
    out.text = std::move(outcome.text);
    out.language_hint = std::move(outcome.language);
    // Empty text with first-pass words at hand is no failure: the caller falls back to those
    // words.
    if (!out.text.empty() || has_text) return;
    // The server gave no answer (down, hung or failing) and the streaming
    // recogniser heard no words: the offline recogniser is the last one to
    // ask, when this run loaded it; otherwise nobody knows what was said.
    if (p_.asr.has_qwen06b()) {
      out.text = recognise_offline(u);
    } else {
      out.end = drop(u, kDroppedRecognitionFailed);
    }
  }

  std::string recognise_offline(const QueuedUtterance& u) {
    return trim_whitespace(p_.asr.refine_qwen06b(u.samples.data(), u.samples.size()));
  }

  // The host's language for an external transcript, else the recogniser's,
  // else the one the text itself shows.
  static std::string settle_language(const QueuedUtterance& u, const std::string& text,
                                     const std::string& hint) {
    // A host language of "auto" says nothing, so such a transcript goes on to the checks below.
    if (u.external && !u.source_lang_hint.empty() && u.source_lang_hint != "auto") {
      return u.source_lang_hint;
    }
    // "none" and "other" name no usable language, so the text decides.
    if (!hint.empty() && hint != "none" && hint != "other") return hint;
    return detect_dominant_language(text);
  }

  static bool is_same_language(const QueuedUtterance& u, const std::string& text,
                               const std::string& language, const std::string& target,
                               bool refined) {
    const bool same = u.external
                          ? should_skip_same_language_with_known_source(text, u.source_lang_hint, target)
                          : should_skip_same_language(text, target);
    // Beyond the text test, the settled language may match the target, but this counts only for
    // re-recognised text.
    return same || (refined && !language.empty() && language != "other" && language == target);
  }

  FinalTranslation translate_final(const QueuedUtterance& u, const std::string& text,
                                   const std::string& target, bool guard_fallback) {
    FinalTranslation out;
    p_.context_window.prepare_for_utterance(target, u.start_ms);
    std::string request;
    const auto started = SteadyClock::now();
    // The empty cancel check means that only an abort breaks off a final's translation. Passing
    // false for draft makes each failed request of a final reported, where drafts report once.
    out.text = p_.translate_streaming(u.id, text, target, settings_.glossary, p_.context_window,
                                      &out.first_token_ms, draft_memory_.for_id(u.id), {}, false,
                                      &request);
    out.total_ms = elapsed_ms(started);
    // Only a real translation of trusted recognition enters the context; a failed one or a hotword
    // fallback would carry its fault into later prompts.
    if (!out.text.empty() && !guard_fallback && !request.empty()) {
      p_.context_window.record_turn(target, request, out.text, u.end_ms);
    }
    return out;
  }

  CaptionsPipeline::Impl& p_;
  SettingsCopy settings_;
  DraftTranslationMemory draft_memory_;
};

void CaptionsPipeline::Impl::worker_loop() {
  // Built anew for each call, so the draft memory and settings copy start empty; the language
  // history and context window live in Impl.
  Worker worker_state(*this);
  worker_state.run();
}

std::string CaptionsPipeline::Impl::dominant_recent_language() const {
  if (recent_languages.size() < 2) return {};
  std::string best;
  std::size_t best_count = 0;
  for (const auto& candidate : recent_languages) {
    const auto count = static_cast<std::size_t>(
        std::count(recent_languages.begin(), recent_languages.end(), candidate));
    if (count > best_count) {
      best = candidate;
      best_count = count;
    }
  }
  // Needs two occurrences and a strict majority: two of three are enough (4 > 3), two of four are
  // not (4 > 4 fails), and a full history of five needs three. A tie therefore yields no language,
  // whichever candidate was counted first.
  if (best_count >= 2 && best_count * 2 > recent_languages.size()) return best;
  return {};
}

}  // namespace captions
