/*
 * Takes jobs off the queue one at a time and carries each to its end on the worker thread. A draft
 * goes only to the streaming translation, while an utterance passes the silence check, the
 * speaker-turn split, re-recognition, language, translation and speaker label in that order, and
 * ends in a final with metrics or in drop. The abort flag is read again after re-recognition and
 * after translation, so a job stopped there leaves without a final. Between jobs, draft_memory_
 * links the drafts of an id to its final, and the context window links finals to later
 * translations.
 */
#include "pipeline/worker.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>

#include "asr/language_id.h"
#include "asr/transcript_checks.h"
#include "common/pcm.h"
#include "common/utf8.h"
#include "pipeline/drop_reasons.h"
#include "platform/heap_trim.h"
#include "speakers/audio_measures.h"

namespace captions {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double kSilenceRmsNoText = 0.003;
constexpr double kSilenceRmsWithText = 0.0003;
constexpr double kMinEmbeddingSeconds = 0.65;

double elapsed_ms(SteadyClock::time_point since) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - since).count();
}

// Audio too quiet to hold speech (quieter still when the recogniser heard
// words in it).
bool is_silent_audio(const QueuedUtterance& u) {
  if (u.text_only) return false;
  if (u.samples.empty()) return true;
  // Recognised words lower the floor tenfold: audio with an RMS of 0.001 is dropped when there is
  // no text but kept when there is some.
  const double floor = trim_whitespace(u.text).empty() ? kSilenceRmsNoText : kSilenceRmsWithText;
  return root_mean_square(u.samples.data(), u.samples.size()) < floor;
}

// The result is never zero, because run_utterance_job divides by it. Without samples the stream
// times stand in, with 250 ms as the least: 1000 to 1100 gives 0.25 s.
double utterance_seconds(const QueuedUtterance& u) {
  return u.samples.empty()
             ? static_cast<double>(std::max<std::int64_t>(u.end_ms - u.start_ms, 250)) / 1000.0
             : std::max(static_cast<double>(u.samples.size()) / static_cast<double>(kSampleRate), 0.05);
}

// The host's language for an external transcript, else the recogniser's,
// else the one the text itself shows.
std::string settle_language(const QueuedUtterance& u, const std::string& text,
                            const std::string& hint) {
  if (u.external && !u.source_lang_hint.empty() && u.source_lang_hint != kDetectSourceLang) {
    return u.source_lang_hint;
  }
  // "none" and "other" name no language, so they fall through to detection from the text.
  if (!hint.empty() && hint != "none" && hint != "other") return hint;
  return detect_dominant_language(text);
}

bool is_same_language(const QueuedUtterance& u, const std::string& text,
                      const std::string& language, const std::string& target, bool refined) {
  const bool same = u.external
                        ? should_skip_same_language_with_known_source(text, u.source_lang_hint, target)
                        : should_skip_same_language(text, target);
  // The settled language decides only for re-recognised text; otherwise the text checks above have
  // the last word.
  return same || (refined && !language.empty() && language != "other" && language == target);
}

}  // namespace

Worker::Worker(const RunOptions& options, UtteranceQueue& queue, LiveSettings& settings,
               EventChannel& events, const StreamClock& clock, AsrRuntime& asr,
               SpeakerLabels& speakers, ModelServers& servers)
    : options_(options), queue_(queue), settings_(settings), events_(events), clock_(clock),
      asr_(asr), speakers_(speakers), context_window_(5, 2, 2400, 30000),
      translation_(servers.translator(), events, queue, settings),
      high_tier_(servers, events, queue, languages_) {}

// Blocks until run() returns, so the queue has to be drained or aborted first. Without the join,
// destroying a running std::thread would terminate the process.
Worker::~Worker() { join(); }

bool Worker::start(std::string* error) {
  try {
    thread_ = std::thread([this] { run(); });
    return true;
  } catch (const std::system_error& e) {
    *error = std::string("cannot start the worker thread: ") + e.what();
    return false;
  }
}

void Worker::join() {
  // Not joinable after a failed start or an earlier join, so the destructor may follow an explicit
  // join.
  if (thread_.joinable()) thread_.join();
}

// The same id keeps its text, so successive drafts of utterance 7 and its final work on one
// string; the first request for 8 starts from an empty one. The pointer is into this object, and
// its text is lost at the next change of id.
std::string* Worker::DraftTranslationMemory::for_id(std::uint64_t utterance_id) {
  if (id != utterance_id) {
    id = utterance_id;
    text.clear();
  }
  return &text;
}

void Worker::run() {
  for (;;) {
    // Nothing to do: memory a drained backlog left in the heap goes back
    // to the system before the wait.
    std::optional<WorkerJob> job = queue_.next_job([] { trim_heap_if_worthwhile(); });
    if (!job) return;
    job_settings_ = settings_.job_settings();
    const JobEnd end = job->is_draft ? run_draft_job(job->draft)
                                     : run_utterance_job(std::move(job->utterance), job->queue_depth);
    if (end == JobEnd::leave) return;
  }
}

// History gathered under the old source language would mislead the tracker and the translator. The
// worker clears it itself, at a point in the job where neither is in use; a draft job that returns
// earlier leaves the change to a later job.
void Worker::apply_source_lang_change() {
  if (!settings_.take_source_lang_change()) return;
  languages_.clear();
  context_window_.clear();
}

// Whether the draft of `job` is outdated (or no longer wanted).
bool Worker::draft_superseded(const PendingDraft& job) const {
  if (queue_.draft_outdated(job.id)) return true;
  return !job.lang_known && settings_.source_lang_unsupported();
}

// The translation's return value is ignored, since the text reaches the host as deltas, and no
// turn is recorded in the context. An abort needs no special result here: the following next_job
// call returns nothing and ends the loop.
Worker::JobEnd Worker::run_draft_job(const PendingDraft& job) {
  if (!options_.translation || !settings_.draft_translation_enabled()) return JobEnd::next;
  if (!translation_.translator_ready()) return JobEnd::next;
  if (should_skip_same_language_with_known_source(job.text, job.known_lang,
                                                  job_settings_.target_lang)) {
    return JobEnd::next;
  }
  if (draft_superseded(job)) return JobEnd::next;
  apply_source_lang_change();
  context_window_.prepare_for_utterance(job_settings_.target_lang, clock_.now_ms());
  const std::function<bool()> cancel_check = [this, &job] { return draft_superseded(job); };
  translation_.translate(job.id, job.text, job_settings_.target_lang, job_settings_.glossary,
                         context_window_, nullptr, draft_memory_.for_id(job.id), cancel_check,
                         true, nullptr);
  return JobEnd::next;
}

Worker::JobEnd Worker::run_utterance_job(QueuedUtterance u, int queue_depth) {
  apply_source_lang_change();
  if (is_silent_audio(u)) return drop(u, kDroppedSilence);
  split_at_speaker_turns(u);

  // Measured after the split, which may have replaced u with its first piece; the whole
  // utterance's length would distort the checks and the metrics.
  const double duration_s = utterance_seconds(u);
  const auto t0 = SteadyClock::now();
  RefineOutcome refine = refine_utterance(u, queue_depth, duration_s);
  if (refine.end) return *refine.end;
  if (queue_.aborted()) return JobEnd::leave;

  std::string final_text = refine.text.empty() ? trim_whitespace(u.text) : std::move(refine.text);
  if (final_text.empty()) return drop(u, kDroppedNoSpeech);
  if (!u.external && is_short_silence_hallucination(final_text, duration_s)) {
    return drop(u, kDroppedImplausible);
  }

  const auto t1 = SteadyClock::now();
  const std::string language = settle_language(u, final_text, refine.language_hint);
  track_language(final_text, duration_s, language, refine.refined);

  // Read from the live settings after re-recognition, not from the job's copy, and only once, so
  // that the language check, the translation and the final agree.
  const std::string target = settings_.target_lang();
  const bool same_language = is_same_language(u, final_text, language, target, refine.refined);
  FinalTranslation translation;
  // translator_ready reports an outage, so it is asked last, when a translation is really wanted.
  // Without one the final still goes out, with the source text alone.
  if (!same_language && options_.translation && translation_.translator_ready()) {
    translation = translate_final(u, final_text, target, refine.guard_fallback);
  }
  if (queue_.aborted()) return JobEnd::leave;

  std::string speaker;
  if (options_.diarization && !u.external) speaker = assign_speaker(u);

  emit_final(u, final_text, language, target, speaker, refine, same_language, translation);
  // The first figure is recognition time over audio length, without translation: 0.9 s spent on 3
  // s of audio gives 0.3.
  emit_metrics(std::chrono::duration<double>(t1 - t0).count() / duration_s, translation,
               queue_depth, refine.skipped);
  return JobEnd::next;
}

// Switches drafts off while the speech is in a language the streaming
// recogniser does not cover, and back on after two substantial utterances
// in one it does.
void Worker::track_language(const std::string& text, double duration_s,
                            const std::string& language, bool refined) {
  const bool newly_unsupported = settings_.decide_source_lang_unsupported(
      [&](const std::string& source_lang, bool unsupported) {
        return languages_.next_unsupported_flag(source_lang, unsupported, text, duration_s,
                                                language, refined);
      });
  // This empties the slot whatever the draft's language; draft_superseded turns away later drafts
  // of unknown language while the flag holds.
  if (newly_unsupported) queue_.drop_pending_draft();
}

Worker::FinalTranslation Worker::translate_final(const QueuedUtterance& u,
                                                 const std::string& text,
                                                 const std::string& target, bool guard_fallback) {
  FinalTranslation out;
  context_window_.prepare_for_utterance(target, u.start_ms);
  std::string request;
  const auto started = SteadyClock::now();
  out.text = translation_.translate(u.id, text, target, job_settings_.glossary, context_window_,
                                    &out.first_token_ms, draft_memory_.for_id(u.id), {}, false,
                                    &request);
  out.total_ms = elapsed_ms(started);
  // Only a translation that came back for a request that was sent becomes context. Text that fell
  // back from a hotword recital is kept out, so that it cannot influence later utterances.
  if (!out.text.empty() && !guard_fallback && !request.empty()) {
    context_window_.record_turn(target, request, out.text, u.end_ms);
  }
  return out;
}

std::string Worker::assign_speaker(const QueuedUtterance& u) {
  const std::vector<float>& audio = u.speaker_samples.empty() ? u.samples : u.speaker_samples;
  float ratio = -1.0f;
  std::vector<float> embedding;
  if (u.speaker_channel != "me" && !audio.empty()) {
    ratio = compute_highband_energy_ratio_16k(audio.data(), audio.size());
    // A 0.5 s piece gets a band ratio but no embedding. An embedding that came with the utterance
    // is used again instead of being computed twice, and assign is called even when nothing was
    // measured, with -1 and an empty vector.
    if (asr_.has_speaker_embedding() &&
        static_cast<double>(audio.size()) / static_cast<double>(kSampleRate) >= kMinEmbeddingSeconds) {
      embedding = u.speaker_embedding.empty()
                      ? asr_.extract_speaker_embedding(audio.data(), audio.size())
                      : u.speaker_embedding;
    }
  }
  return speakers_.assign(u.id, u.start_ms, u.end_ms, u.speaker_channel, embedding, ratio);
}

Worker::JobEnd Worker::drop(const QueuedUtterance& u, const char* reason) {
  // Without drafts the host has nothing to clear, unless nobody knows what
  // the utterance said: then it hears of it under the committed id.
  const bool unknown = reason == std::string_view(kDroppedRecognitionFailed);
  // Ids start at 1, so 0 means nothing to report. A draft shown under 7 is reported under 7;
  // without a draft, utterance 9 is reported under 9 when recognition failed and not at all when
  // it was silent.
  const std::uint64_t id = u.draft_id != 0 ? u.draft_id : unknown ? u.id : 0;
  if (!options_.report_dropped || id == 0 || queue_.aborted()) return JobEnd::next;
  events_.emit(DroppedEvent{.utterance_id = id, .reason = reason});
  return JobEnd::next;
}

void Worker::emit_final(const QueuedUtterance& u, const std::string& text,
                        const std::string& language, const std::string& target,
                        const std::string& speaker, const RefineOutcome& refine,
                        bool same_language, const FinalTranslation& translation) {
  events_.emit(FinalEvent{.utterance_id = u.id,
                          .source_text = text,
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
}

void Worker::emit_metrics(double asr_rtf, const FinalTranslation& translation, int queue_depth,
                          bool refine_skipped) {
  // queue_depth is the number left waiting when the job was taken, so commits and split pieces
  // added since are not in it.
  events_.emit(MetricsEvent{.asr_rtf = asr_rtf,
                            .mt_ttft_ms = translation.first_token_ms,
                            .mt_total_ms = translation.total_ms,
                            .queue_depth = queue_depth,
                            .refine_skipped = refine_skipped});
}

}  // namespace captions
