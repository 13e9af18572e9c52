/*
 * Turns text recognised elsewhere into draft events and queued utterances. Both paths trim the
 * text, return when nothing is left, and only then date its end on the stream clock, so blank text
 * never moves the clock. A draft is registered with the queue before its event goes out, because
 * that call returns the utterance id the event carries.
 */
#include "pipeline/external_transcripts.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "asr/language_id.h"
#include "common/utf8.h"

namespace captions {

ExternalTranscripts::ExternalTranscripts(StreamClock& clock, const LiveSettings& settings,
                                         UtteranceQueue& queue, EventChannel& events)
    : clock_(clock), settings_(settings), queue_(queue), events_(events) {}

void ExternalTranscripts::push_draft(const std::string& text, const std::string& language, std::int64_t end_ms) {
  const std::string trimmed = trim_whitespace(text);
  if (trimmed.empty()) return;
  end_ms = clock_.date_transcript_end(end_ms);

  const std::string target = settings_.target_lang();
  std::optional<PendingDraft> translate;
  if (translation_ && settings_.draft_translation_enabled() &&
      !should_skip_same_language_with_known_source(trimmed, language, target)) {
    translate = PendingDraft{0, trimmed, language, true, true};
  }
  const std::uint64_t id = queue_.mark_draft_shown(std::move(translate));
  events_.emit(DraftEvent{.utterance_id = id, .source_text = trimmed});
}

void ExternalTranscripts::push_final(const std::string& text, const std::string& language,
                                     std::int64_t start_ms, std::int64_t end_ms,
                                     std::int64_t speech_end_ms) {
  const std::string trimmed = trim_whitespace(text);
  if (trimmed.empty()) return;
  end_ms = clock_.date_transcript_end(end_ms);
  QueuedUtterance u;
  // Without a positive start the utterance begins at its own end, and the next line stretches it
  // to at least 250 ms: no start and an end of 5000 give 5000 to 5250.
  u.start_ms = start_ms > 0 ? start_ms : end_ms;
  u.end_ms = std::max(end_ms, u.start_ms + 250);
  u.speech_end_ms = speech_end_ms;
  u.committed_ts_ms = wall_clock_ms();
  u.text = trimmed;
  u.source_lang_hint = trim_whitespace(language);
  u.text_only = true;
  u.external = true;
  std::vector<QueuedUtterance> batch;
  batch.push_back(std::move(u));
  queue_.commit(std::move(batch));
}

}  // namespace captions
