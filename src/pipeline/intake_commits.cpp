#include <algorithm>
#include <string_view>
#include <utility>

#include "common/pcm.h"
#include "common/utf8.h"
#include "pipeline/intake.h"
#include "text/active_draft.h"
#include "text/commit_points.h"
#include "text/pause_rules.h"

// Where intake commits utterances: by the text rules while the speaker goes
// on, at pauses and endpoints, with the detector's segments, and at a flush.
namespace captions {

namespace {

constexpr std::int64_t kForcedCommitAfterMs = 20000;
constexpr std::int64_t kHoldLimitMs = 20000;
constexpr std::int64_t kHeldDraftTimeoutMs = 2999;

}  // namespace

void Intake::assign_channel(QueuedUtterance& utterance, std::int64_t first_sample,
                            std::int64_t end_sample) const {
  if (!options_.diarization) return;
  if (tracks_.two_tracks()) {
    tracks_.assign_track_channel(utterance, first_sample, end_sample);
    return;
  }
  utterance.speaker_channel = settings_.audio_from_system() ? "remote" : "room";
  if (utterance.samples.empty()) {
    utterance.speaker_samples = tracks_.read_mixed(first_sample, end_sample);
  }
}

// An utterance of text alone, from the draft begun at draft_.start_ms up to
// `end_ms` (0 or less: now).
QueuedUtterance Intake::text_utterance(const std::string& text, std::int64_t end_ms) const {
  if (end_ms <= 0) end_ms = clock_.now_ms();
  QueuedUtterance u;
  u.start_ms = draft_.start_ms > 0 ? draft_.start_ms : end_ms;
  u.end_ms = std::max(end_ms, u.start_ms + 250);
  u.speech_end_ms = last_speech_end_ms_;
  u.committed_ts_ms = wall_clock_ms();
  u.text = text;
  u.text_only = true;
  assign_channel(u, u.start_ms * kSamplesPerMs, u.end_ms * kSamplesPerMs);
  return u;
}

QueuedUtterance Intake::segment_utterance(VadSpeechSegment&& segment, std::string text) const {
  const std::int64_t first = segment.start;
  const std::int64_t end = first + static_cast<std::int64_t>(segment.samples.size());
  QueuedUtterance u;
  u.start_ms = first / kSamplesPerMs;
  u.end_ms = end / kSamplesPerMs;
  u.speech_end_ms = u.end_ms;
  u.committed_ts_ms = wall_clock_ms();
  u.samples = std::move(segment.samples);
  u.text = std::move(text);
  assign_channel(u, first, end);
  return u;
}

void Intake::commit_text(const std::string& text, std::int64_t end_ms) {
  std::vector<QueuedUtterance> batch;
  batch.push_back(text_utterance(text, end_ms));
  queue_.commit(std::move(batch));
}

// Commits by the text rules while the speaker goes on.
void Intake::commit_by_text_rules(Block& block) {
  const std::string& streaming = block.streaming;
  std::string& draft = block.draft;
  if (options_.refinement || block.unsupported || draft.empty() || !streaming.ends_with(draft)) {
    return;
  }
  const std::int64_t elapsed = draft_.start_ms < 1 ? 0 : block.now_stream - draft_.start_ms;
  const std::string joined = join_held_draft(draft_.held, draft);
  std::size_t cut = find_draft_commit_point(joined, elapsed >= settings_.clause_break_after_ms());
  if (cut == 0 && elapsed >= kForcedCommitAfterMs) cut = find_forced_commit_point(joined);
  if (cut == 0) return;
  commit_text(trim_whitespace(std::string_view(joined).substr(0, cut)), 0);
  const std::size_t held_len = joined.size() - draft.size();
  if (cut < held_len) {
    draft_.held = cut < draft_.held.size()
                      ? trim_whitespace(std::string_view(draft_.held).substr(cut))
                      : std::string();
  } else {
    draft_.held.clear();
    draft_.committed_prefix = streaming.substr(0, cut + streaming.size() - held_len - draft.size());
  }
  draft = extract_active_draft(streaming, draft_.committed_prefix, true).text;
  draft_.reset_progress();
}

// A finished sentence at a short pause.
void Intake::commit_sentence_at_short_pause_if_done(Block& block) {
  if (block.speech_now || options_.refinement || block.unsupported || block.endpoint ||
      block.draft.empty() || !settings_.commit_sentence_at_short_pause() ||
      !draft_ends_sentence(block.draft)) {
    return;
  }
  commit_text(trim_whitespace(block.draft), 0);
  draft_.committed_prefix = block.streaming;
  draft_.held.clear();
  draft_.reset_progress();
  block.draft.clear();
}

// Queues the closed speech segments (re-recognition on); the first takes
// the draft as its text. True when any was queued.
bool Intake::queue_segments(Block& block) {
  if (!options_.refinement || block.segments.empty()) return false;
  std::vector<QueuedUtterance> batch;
  for (std::size_t i = 0; i < block.segments.size(); ++i) {
    batch.push_back(segment_utterance(std::move(block.segments[i]),
                                      i == 0 && !block.unsupported ? draft_.active : std::string()));
  }
  queue_.commit(std::move(batch));
  draft_.held.clear();
  if (block.endpoint) {
    draft_.committed_prefix.clear();
    draft_.last_streaming_text.clear();
  } else {
    draft_.committed_prefix = draft_.last_streaming_text;
  }
  draft_.reset_progress();
  return true;
}

// The recogniser found an endpoint with no segment to take the draft.
void Intake::close_draft_at_endpoint(const Block& block) {
  const std::int64_t now_stream = block.now_stream;
  if (options_.refinement && block.speech_now) {
    // With re-recognition on, an endpoint heard while the detector is
    // still inside speech is followed by that speech's segment, which
    // takes the draft as its text; committing the draft here as well
    // would caption the same words twice. The recogniser has restarted:
    // carry the draft so words it decodes before the segment closes join
    // it instead of replacing it. Drafts of a language the recogniser
    // does not cover are not shown, so none is carried.
    draft_.held = block.unsupported ? std::string() : draft_.active;
    draft_.held_since_ms = now_stream;
    draft_.committed_prefix.clear();
    draft_.last_streaming_text.clear();
  } else if (!draft_.active.empty() && !block.unsupported && is_substantial_draft(draft_.active)) {
    if (block.hold &&
        should_hold_draft_at_pause(draft_.active, now_stream - draft_.start_ms, kHoldLimitMs)) {
      draft_.held = draft_.active;
      draft_.held_since_ms = now_stream;
    } else {
      commit_text(draft_.active, 0);
      draft_.held.clear();
      draft_.reset_progress();
    }
    draft_.committed_prefix.clear();
    draft_.last_streaming_text.clear();
  } else {
    // Too little to keep: the words are dropped.
    draft_.reset_streaming_text = true;
    draft_.active.clear();
    draft_.last_emitted.clear();
    draft_.last_translated.clear();
    draft_.start_ms = 0;
  }
}

// With re-recognition on, a carried draft always goes with its segment.
void Intake::commit_held_draft_after_timeout(const Block& block) {
  if (options_.refinement || draft_.held.empty() || !block.streaming.empty() ||
      block.now_stream - draft_.held_since_ms <= kHeldDraftTimeoutMs) {
    return;
  }
  commit_text(draft_.held, draft_.held_since_ms);
  draft_.held.clear();
  draft_.reset_progress();
}

void Intake::queue_open_speech() {
  std::vector<VadSpeechSegment> segments;
  const std::string final_text = trim_whitespace(asr_.flush_streaming(segments));
  const bool unsupported = settings_.source_lang_unsupported();
  std::string remaining = unsupported ? draft_.held : draft_.active;
  if (!unsupported && !final_text.empty()) {
    const ActiveDraft tail =
        extract_active_draft(final_text, draft_.committed_prefix, !options_.refinement);
    if (!tail.text.empty()) remaining = join_held_draft(draft_.held, tail.text);
  }
  draft_.held.clear();
  std::vector<QueuedUtterance> batch;
  if (!options_.refinement) {
    segments.clear();
    const std::string text = trim_whitespace(remaining);
    if (!text.empty()) batch.push_back(text_utterance(text, 0));
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    batch.push_back(segment_utterance(std::move(segments[i]), i == 0 ? remaining : std::string()));
  }
  queue_.commit(std::move(batch));
}

void Intake::restart_stream() {
  asr_.restart_streaming();
  draft_ = StreamingDraftState{};
}

}  // namespace captions
