/*
 * Takes each audio block through a fixed chain: advance the stream clock, recognise, commit
 * finished text, show the rest as a draft, then queue closed segments or close the draft at an
 * endpoint. A Block carries the results of one push between the steps, while draft_ carries
 * wording across pushes. The order matters: commits by the text rules shorten the draft before it
 * is shown, and show_draft() sets the active draft that the later steps queue. Two-track audio is
 * mixed first and then takes the same path.
 */
#include "pipeline/intake.h"

#include <algorithm>
#include <utility>

#include "asr/language_id.h"
#include "common/pcm.h"
#include "common/utf8.h"
#include "text/active_draft.h"
#include "text/draft_translation_trigger.h"
#include "text/pause_rules.h"

namespace captions {

namespace {

constexpr std::int64_t kDraftEmitIntervalMs = 249;
constexpr std::int64_t kFirstDraftTranslationSinceMs = 10000;

}  // namespace

Intake::Intake(const RunOptions& options, AsrRuntime& asr, UtteranceQueue& queue,
               const LiveSettings& settings, EventChannel& events, StreamClock& clock)
    : options_(options), asr_(asr), queue_(queue), settings_(settings), events_(events),
      clock_(clock) {}

void Intake::push_dual_audio(const float* system, const float* mic, std::size_t n) {
  if (n == 0 || system == nullptr || mic == nullptr) return;
  const std::vector<float> mix = tracks_.write_two_tracks(system, mic, n);
  push_audio(mix.data(), n);
}

void Intake::push_audio(const float* samples, std::size_t n) {
  if (n == 0 || samples == nullptr) return;
  Block block;
  block.now_stream = advance_stream(samples, n);
  recognise_block(samples, n, block);
  commit_by_text_rules(block);
  // Joined only after commit_by_text_rules(), which joins the held text itself and needs a draft
  // that is still a suffix of the recogniser's text.
  if (!block.draft.empty() && !draft_.held.empty()) {
    block.draft = join_held_draft(draft_.held, block.draft);
  }
  commit_sentence_at_short_pause_if_done(block);
  if (!block.draft.empty() && !block.unsupported) show_draft(block);
  const bool segments_queued = queue_segments(block);
  // Queued segments have already taken the draft. A held draft with no new recogniser text is left
  // as it is, so that its hold does not start again.
  if (block.endpoint && !segments_queued && (draft_.held.empty() || !block.streaming.empty())) {
    close_draft_at_endpoint(block);
  }
  commit_held_draft_after_timeout(block);
}

std::int64_t Intake::advance_stream(const float* samples, std::size_t n) {
  tracks_.write_mixed(samples, n);
  // The time is worked out from the running total, so the rounding of the division does not add up
  // over blocks.
  samples_pushed_ += static_cast<std::int64_t>(n);
  // An external transcript may have moved the clock past the audio; it
  // never goes back.
  return clock_.advance_to(samples_pushed_ * 1000 / kSampleRate);
}

void Intake::recognise_block(const float* samples, std::size_t n, Block& block) {
  if (draft_.reset_streaming_text) {
    draft_.committed_prefix.clear();
    draft_.last_streaming_text.clear();
    draft_.reset_streaming_text = false;
  }

  block.streaming = trim_whitespace(asr_.feed_streaming(samples, n, block.segments, &block.endpoint));
  for (const auto& segment : block.segments) {
    last_segment_end_ms_ = std::max<std::int64_t>(
        last_segment_end_ms_,
        (segment.start + static_cast<std::int64_t>(segment.samples.size())) / kSamplesPerMs);
  }
  block.speech_now = asr_.speech_active();
  last_speech_end_ms_ = block.speech_now ? 0 : last_segment_end_ms_;

  // The end times of the segments were read above. Clearing the segments also lets show_draft()
  // offer translations, which it does not do for a block that still has some.
  if (!options_.refinement) {
    // Utterances come from the streaming text alone.
    block.segments.clear();
    block.hold = settings_.hold_unfinished_at_pause();
  }

  if (!block.streaming.empty()) {
    draft_.last_streaming_text = block.streaming;
    ActiveDraft extracted =
        extract_active_draft(block.streaming, draft_.committed_prefix, !options_.refinement);
    block.draft = std::move(extracted.text);
    if (!extracted.prefix_matched) draft_.committed_prefix.clear();
  }

  block.unsupported = settings_.source_lang_unsupported();
}

// The draft in progress: shown to the host, and offered for translation.
void Intake::show_draft(const Block& block) {
  if (draft_.start_ms == 0) draft_.start_ms = block.now_stream;
  draft_.active = block.draft;
  const std::int64_t now = wall_clock_ms();
  emit_draft(block, now);
  if (options_.translation && settings_.draft_translation_enabled() && block.segments.empty()) {
    offer_draft_translation(block, now);
  }
}

void Intake::emit_draft(const Block& block, std::int64_t now) {
  const std::string& draft = block.draft;
  // Unchanged wording is skipped, and changed wording waits for the interval unless the block is
  // an endpoint: after an emit at 1000, a change at 1249 waits and one at 1250 goes out.
  if (draft == draft_.last_emitted ||
      !(block.endpoint || now - draft_.last_emit_ms > kDraftEmitIntervalMs)) {
    return;
  }
  draft_.last_emitted = draft;
  draft_.last_emit_ms = now;
  events_.emit(DraftEvent{.utterance_id = queue_.mark_draft_shown(), .source_text = draft, .ts_ms = now});
}

// Parks the draft for the worker to translate between utterances.
void Intake::offer_draft_translation(const Block& block, std::int64_t now) {
  const std::string& draft = block.draft;
  const std::string target = settings_.target_lang();
  // Before the first translation there is no time to measure from, so the trigger is told that
  // 10000 ms have passed.
  const std::int64_t since = draft_.last_translation_ms == 0
                                 ? kFirstDraftTranslationSinceMs
                                 : now - draft_.last_translation_ms;
  if (should_trigger_draft_translation(draft, draft_.last_translated, since, target,
                                       block.endpoint)) {
    draft_.last_translated = draft;
    draft_.last_translation_ms = now;
    queue_.park_draft(draft);
    return;
  }
  // Translate the newest wording instead of queuing another request.
  if (queue_.refresh_parked_draft(draft, [&] { return !should_skip_same_language(draft, target); })) {
    // The time of the last translation stays as it was, since no new request was parked.
    draft_.last_translated = draft;
  }
}

}  // namespace captions
