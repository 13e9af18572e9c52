/*
 * Applies changes from the caller's thread to state the worker thread reads, and feeds the host's
 * own transcripts into the worker's queue. Settings are stored under settings_mutex or as single
 * flags; the worker copies hotwords, glossary and target language at the start of a job. Setters
 * that make a waiting draft translation outdated empty pending_draft under queue_mutex, after
 * settings_mutex is released, so the two locks are not held together. External drafts fill that
 * one slot, external finals join utterance_queue, and both wake the worker through queue_cv.
 */
#include <algorithm>
#include <utility>

#include "asr/hotwords.h"
#include "asr/language_id.h"
#include "common/utf8.h"
#include "pipeline/pipeline_impl.h"

// Live settings and external transcripts: the public operations that change
// a running pipeline from the caller's thread.
namespace captions {

namespace {

// Moves the stream clock forward to an external transcript's end, or dates a
// transcript without an end at the current stream time.
std::int64_t advance_stream_clock(std::atomic<std::int64_t>& stream_ms, std::int64_t end_ms) {
  const std::int64_t now = stream_ms;
  // With the clock at 8000, an end of 9500 moves it to 9500, an end of 0 is replaced by 8000, and
  // a late end of 7000 is returned as it is without turning the clock back.
  if (now < end_ms) {
    stream_ms = end_ms;
  } else if (end_ms <= 0) {
    end_ms = now;
  }
  return end_ms;
}

}  // namespace

void CaptionsPipeline::set_audio_source(std::string source) {
  if (source.empty()) source = "system";
  std::lock_guard<std::mutex> lock(impl_->settings_mutex);
  impl_->audio_source = std::move(source);
}

void CaptionsPipeline::set_max_speakers(std::uint64_t max_speakers) {
  if (!impl_) return;
  std::lock_guard<std::mutex> lock(impl_->speaker_mutex);
  impl_->clusterer.set_max_speakers(static_cast<std::size_t>(max_speakers));
}

void CaptionsPipeline::recluster_speakers(std::uint64_t max_speakers) {
  // Without diarization nothing happens; otherwise an event goes out only if some utterance
  // changed its speaker.
  if (impl_) impl_->emit_reclustered(max_speakers);
}

void CaptionsPipeline::update_glossary(std::vector<std::string> hotwords,
                                       std::vector<GlossaryEntry> glossary) {
  std::lock_guard<std::mutex> lock(impl_->settings_mutex);
  impl_->hotwords = limit_hotwords(std::move(hotwords));
  impl_->glossary = std::move(glossary);
}

void CaptionsPipeline::set_target_lang(std::string lang) {
  // Empty keeps the current language here, whereas set_source_lang takes it as "auto".
  if (lang.empty()) return;
  {
    std::lock_guard<std::mutex> lock(impl_->settings_mutex);
    impl_->target_lang = std::move(lang);
  }
  std::lock_guard<std::mutex> lock(impl_->queue_mutex);
  impl_->pending_draft = PendingDraft{};
}

void CaptionsPipeline::set_source_lang(std::string lang) {
  if (lang.empty()) lang = "auto";
  const bool unsupported = lang != "auto" && !is_xasr_supported_language(lang);
  {
    // The worker decides the flag under this lock too, so whichever comes
    // later wins and a decision it made from the old setting cannot land
    // after this one.
    std::lock_guard<std::mutex> lock(impl_->settings_mutex);
    impl_->source_lang = std::move(lang);
    impl_->source_lang_unsupported = unsupported;
    // The worker consumes this flag when it starts a job, at the latest with the next utterance,
    // and clears its language history and translation context there.
    impl_->source_lang_changed = true;
  }
  std::lock_guard<std::mutex> lock(impl_->queue_mutex);
  impl_->pending_draft = PendingDraft{};
}

void CaptionsPipeline::set_draft_translation_enabled(bool enabled) {
  impl_->draft_translation_enabled = enabled;
  // The flag is stored before the slot is emptied: push_external_draft tests it under queue_mutex,
  // so a draft is either queued earlier and removed below, or sees the flag off.
  if (enabled) return;
  std::lock_guard<std::mutex> lock(impl_->queue_mutex);
  impl_->pending_draft = PendingDraft{};
}

void CaptionsPipeline::set_hold_unfinished_at_pause(bool enabled) {
  impl_->hold_unfinished_at_pause = enabled;
}

void CaptionsPipeline::set_commit_sentence_at_short_pause(bool enabled) {
  impl_->commit_sentence_at_short_pause = enabled;
}

void CaptionsPipeline::set_clause_break_after_ms(std::int64_t ms) {
  impl_->clause_break_after_ms = ms;
}

// A draft event carries no times: only its end moves the stream clock.
void CaptionsPipeline::push_external_draft(const std::string& text, const std::string& language,
                                           std::int64_t /*start_ms*/, std::int64_t end_ms) {
  Impl& p = *impl_;
  if (!p.running) return;
  const std::string trimmed = trim_whitespace(text);
  if (trimmed.empty()) return;
  end_ms = advance_stream_clock(p.stream_ms, end_ms);

  std::string target;
  {
    std::lock_guard<std::mutex> lock(p.settings_mutex);
    target = p.target_lang;
  }
  std::uint64_t id = 0;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(p.queue_mutex);
    id = p.open_utterance_id;
    // Remembered so that the final which ends this utterance can name the draft it replaces.
    p.open_draft_id = id;
    if (p.config.enable_translation && p.draft_translation_enabled &&
        !should_skip_same_language_with_known_source(trimmed, language, target)) {
      // The slot holds one draft, so a newer one overwrites an older one the worker has not taken
      // yet.
      p.pending_draft = PendingDraft{id, trimmed, language, true, true};
      wake = true;
    }
  }
  if (wake) p.queue_cv.notify_one();

  p.emit(DraftEvent{.utterance_id = id, .source_text = trimmed});
}

void CaptionsPipeline::push_external_final(const std::string& text, const std::string& language,
                                           std::int64_t start_ms, std::int64_t end_ms,
                                           std::int64_t speech_end_ms) {
  Impl& p = *impl_;
  if (!p.running) return;
  const std::string trimmed = trim_whitespace(text);
  if (trimmed.empty()) return;
  end_ms = advance_stream_clock(p.stream_ms, end_ms);
  {
    std::lock_guard<std::mutex> lock(p.queue_mutex);
    QueuedUtterance u;
    u.id = p.next_utterance_id++;
    // Without a start the utterance begins at its end time, and it lasts at least 250 ms: start 0
    // and end 5000 give 5000 to 5250.
    u.start_ms = start_ms > 0 ? start_ms : end_ms;
    u.end_ms = std::max(end_ms, u.start_ms + 250);
    u.speech_end_ms = speech_end_ms;
    u.committed_ts_ms = wall_clock_ms();
    u.text = trimmed;
    u.source_lang_hint = trim_whitespace(language);
    u.text_only = true;
    u.external = true;
    u.draft_id = std::exchange(p.open_draft_id, 0);
    p.utterance_queue.push_back(std::move(u));
    // Drafts that follow belong to the next utterance: after final 7 they carry id 8, which also
    // makes a running draft translation of 7 outdated.
    p.open_utterance_id = p.next_utterance_id;
    p.pending_draft = PendingDraft{};
  }
  p.queue_cv.notify_one();
}

}  // namespace captions
