#include <algorithm>
#include <utility>

#include "asr/language_id.h"
#include "common/pcm.h"
#include "common/utf8.h"
#include "pipeline/pipeline_impl.h"
#include "speakers/audio_measures.h"
#include "text/active_draft.h"
#include "text/commit_points.h"
#include "text/draft_translation_trigger.h"
#include "text/pause_rules.h"

namespace captions {

namespace {

constexpr std::int64_t kForcedCommitAfterMs = 20000;
constexpr std::int64_t kHoldLimitMs = 20000;
constexpr std::int64_t kHeldDraftTimeoutMs = 2999;
constexpr std::int64_t kDraftEmitIntervalMs = 249;
constexpr std::int64_t kFirstDraftTranslationSinceMs = 10000;

}  // namespace

void CaptionsPipeline::Impl::assign_channel(QueuedUtterance& utterance,
                                            std::int64_t first_sample,
                                            std::int64_t end_sample) {
  if (!config.enable_diarization) return;
  if (dual_mode && system_ring.has_samples() && mic_ring.has_samples()) {
    std::vector<float> system = system_ring.read(first_sample, end_sample);
    const std::vector<float> mic = mic_ring.read(first_sample, end_sample);
    const std::size_t n = std::min(system.size(), mic.size());
    if (n == 0) {
      utterance.speaker_channel = "remote";
      return;
    }
    utterance.speaker_channel = classify_dual_track_segment(system.data(), mic.data(), n);
    if (utterance.speaker_channel == "remote") {
      system.resize(n);
      utterance.speaker_samples = std::move(system);
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(settings_mutex);
    utterance.speaker_channel = audio_source == "system" ? "remote" : "room";
  }
  if (utterance.samples.empty() && mixed_ring.has_samples()) {
    utterance.speaker_samples = mixed_ring.read(first_sample, end_sample);
  }
}

void CaptionsPipeline::Impl::enqueue_text_utterance(const std::string& text,
                                                    std::int64_t end_ms) {
  if (end_ms <= 0) end_ms = stream_ms;
  QueuedUtterance u;
  u.id = next_utterance_id++;
  u.start_ms = draft_state.start_ms > 0 ? draft_state.start_ms : end_ms;
  u.end_ms = std::max(end_ms, u.start_ms + 250);
  u.speech_end_ms = last_speech_end_ms;
  u.committed_ts_ms = wall_clock_ms();
  u.text = text;
  u.text_only = true;
  u.draft_id = std::exchange(open_draft_id, 0);
  assign_channel(u, u.start_ms * kSamplesPerMs, u.end_ms * kSamplesPerMs);
  utterance_queue.push_back(std::move(u));
  open_utterance_id = next_utterance_id;
  pending_draft = PendingDraft{};
}

void CaptionsPipeline::Impl::queue_vad_segment(VadSpeechSegment&& segment, std::string text) {
  const std::int64_t first = segment.start;
  const std::int64_t end = first + static_cast<std::int64_t>(segment.samples.size());
  QueuedUtterance u;
  u.id = next_utterance_id++;
  u.start_ms = first / kSamplesPerMs;
  u.end_ms = end / kSamplesPerMs;
  u.speech_end_ms = u.end_ms;
  u.committed_ts_ms = wall_clock_ms();
  u.samples = std::move(segment.samples);
  u.text = std::move(text);
  u.draft_id = std::exchange(open_draft_id, 0);
  assign_channel(u, first, end);
  utterance_queue.push_back(std::move(u));
}

// Commits a text-only utterance and wakes the worker.
void CaptionsPipeline::Impl::commit_text_now(const std::string& text, std::int64_t end_ms) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    enqueue_text_utterance(text, end_ms);
  }
  queue_cv.notify_one();
}

void CaptionsPipeline::Impl::push_dual_audio(const float* system, const float* mic,
                                             std::size_t n) {
  if (n == 0 || system == nullptr || mic == nullptr || !running) return;
  dual_mode = true;
  // The track rings are addressed by stream position like the mixed one.
  // Until the first two-track block they were not written at all, so they
  // start with silence up to where the stream is; otherwise a run that
  // turns two-track later would read every utterance from the wrong place.
  for (AudioRing* track : {&system_ring, &mic_ring}) {
    if (track->total() < mixed_ring.total()) {
      track->write_silence(static_cast<std::size_t>(mixed_ring.total() - track->total()));
    }
  }
  system_ring.write(system, n);
  mic_ring.write(mic, n);
  dual_tracks_written = true;
  std::vector<float> mix(n);
  for (std::size_t i = 0; i < n; ++i) mix[i] = std::clamp(system[i] + mic[i], -1.0f, 1.0f);
  push_audio(mix.data(), n);
}

// One block of audio as intake sees it: the recogniser's running text, the
// speech segments the detector closed, and the draft cut from the text.
struct CaptionsPipeline::Impl::IntakeBlock {
  std::string streaming;  // trimmed recogniser text
  std::vector<VadSpeechSegment> segments;
  bool endpoint = false;
  bool speech_now = false;
  bool refinement = false;   // utterances are re-recognised from their audio
  bool unsupported = false;  // a source language the recogniser does not cover
  bool hold = false;         // hold unfinished sentences at a pause
  std::string draft;
  std::int64_t now_stream = 0;
};

void CaptionsPipeline::Impl::push_audio(const float* samples, std::size_t n) {
  if (n == 0 || samples == nullptr || !running) return;
  IntakeBlock block;
  block.now_stream = advance_stream(samples, n);
  recognise_block(samples, n, block);
  commit_by_text_rules(block);
  if (!block.draft.empty() && !draft_state.held.empty()) {
    block.draft = join_held_draft(draft_state.held, block.draft);
  }
  commit_sentence_at_short_pause_if_done(block);
  if (!block.draft.empty() && !block.unsupported) {
    if (draft_state.start_ms == 0) draft_state.start_ms = block.now_stream;
    draft_state.active = block.draft;
    const std::int64_t now = wall_clock_ms();
    emit_draft(block, now);
    if (config.enable_translation && draft_translation_enabled && block.segments.empty()) {
      offer_draft_translation(block, now);
    }
  }
  const bool segments_queued = queue_segments(block);
  if (block.endpoint && !segments_queued && (draft_state.held.empty() || !block.streaming.empty())) {
    close_draft_at_endpoint(block);
  }
  commit_held_draft_after_timeout(block);
}

std::int64_t CaptionsPipeline::Impl::advance_stream(const float* samples, std::size_t n) {
  mixed_ring.write(samples, n);
  if (dual_tracks_written) {
    dual_tracks_written = false;
  } else if (dual_mode) {
    // A single block after dual ones: keep the three rings aligned.
    system_ring.write(samples, n);
    mic_ring.write_silence(n);
  }
  samples_pushed += static_cast<std::int64_t>(n);
  // An external transcript may have moved the clock past the audio; it
  // never goes back.
  const std::int64_t audio_ms = samples_pushed * 1000 / kSampleRate;
  if (stream_ms < audio_ms) stream_ms = audio_ms;
  return stream_ms;
}

void CaptionsPipeline::Impl::recognise_block(const float* samples, std::size_t n,
                                             IntakeBlock& block) {
  if (draft_state.reset_streaming_text) {
    draft_state.committed_prefix.clear();
    draft_state.last_streaming_text.clear();
    draft_state.reset_streaming_text = false;
  }

  block.streaming = trim_whitespace(asr.feed_streaming(samples, n, block.segments, &block.endpoint));
  for (const auto& segment : block.segments) {
    last_segment_end_ms = std::max<std::int64_t>(
        last_segment_end_ms,
        (segment.start + static_cast<std::int64_t>(segment.samples.size())) / kSamplesPerMs);
  }
  block.speech_now = asr.speech_active();
  last_speech_end_ms = block.speech_now ? 0 : last_segment_end_ms;

  block.refinement = config.enable_refinement;
  if (!block.refinement) {
    // Utterances come from the streaming text alone.
    block.segments.clear();
    block.hold = hold_unfinished_at_pause;
  }

  if (!block.streaming.empty()) {
    draft_state.last_streaming_text = block.streaming;
    ActiveDraft extracted =
        extract_active_draft(block.streaming, draft_state.committed_prefix, !block.refinement);
    block.draft = std::move(extracted.text);
    if (!extracted.prefix_matched) draft_state.committed_prefix.clear();
  }

  block.unsupported = source_lang_unsupported;
}

// Commits by the text rules while the speaker goes on.
void CaptionsPipeline::Impl::commit_by_text_rules(IntakeBlock& block) {
  const std::string& streaming = block.streaming;
  std::string& draft = block.draft;
  if (block.refinement || block.unsupported || draft.empty() || !streaming.ends_with(draft)) return;
  const std::int64_t elapsed =
      draft_state.start_ms < 1 ? 0 : block.now_stream - draft_state.start_ms;
  const std::string joined = join_held_draft(draft_state.held, draft);
  std::size_t cut = find_draft_commit_point(joined, elapsed >= clause_break_after_ms);
  if (cut == 0 && elapsed >= kForcedCommitAfterMs) cut = find_forced_commit_point(joined);
  if (cut == 0) return;
  commit_text_now(trim_whitespace(std::string_view(joined).substr(0, cut)), 0);
  const std::size_t held_len = joined.size() - draft.size();
  if (cut < held_len) {
    draft_state.held = cut < draft_state.held.size()
                           ? trim_whitespace(std::string_view(draft_state.held).substr(cut))
                           : std::string();
  } else {
    draft_state.held.clear();
    draft_state.committed_prefix =
        streaming.substr(0, cut + streaming.size() - held_len - draft.size());
  }
  draft = extract_active_draft(streaming, draft_state.committed_prefix, true).text;
  draft_state.reset_progress();
}

// A finished sentence at a short pause.
void CaptionsPipeline::Impl::commit_sentence_at_short_pause_if_done(IntakeBlock& block) {
  if (block.speech_now || block.refinement || block.unsupported || block.endpoint ||
      block.draft.empty() || !commit_sentence_at_short_pause || !draft_ends_sentence(block.draft)) {
    return;
  }
  commit_text_now(trim_whitespace(block.draft), 0);
  draft_state.committed_prefix = block.streaming;
  draft_state.held.clear();
  draft_state.reset_progress();
  block.draft.clear();
}

void CaptionsPipeline::Impl::emit_draft(const IntakeBlock& block, std::int64_t now) {
  const std::string& draft = block.draft;
  if (draft == draft_state.last_emitted ||
      !(block.endpoint || now - draft_state.last_emit_ms > kDraftEmitIntervalMs)) {
    return;
  }
  draft_state.last_emitted = draft;
  draft_state.last_emit_ms = now;
  DraftEvent event{.source_text = draft, .ts_ms = now};
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    event.utterance_id = next_utterance_id;
    open_draft_id = next_utterance_id;
  }
  emit(std::move(event));
}

// Parks the draft for the worker to translate between utterances.
void CaptionsPipeline::Impl::offer_draft_translation(const IntakeBlock& block, std::int64_t now) {
  const std::string& draft = block.draft;
  std::string target;
  {
    std::lock_guard<std::mutex> lock(settings_mutex);
    target = target_lang;
  }
  const std::int64_t since = draft_state.last_translation_ms == 0
                                 ? kFirstDraftTranslationSinceMs
                                 : now - draft_state.last_translation_ms;
  const bool trigger =
      should_trigger_draft_translation(draft, draft_state.last_translated, since, target, block.endpoint);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (trigger) {
      draft_state.last_translated = draft;
      draft_state.last_translation_ms = now;
      pending_draft = PendingDraft{next_utterance_id, draft, std::string(), false, true};
      wake = true;
    } else if (pending_draft.occupied && pending_draft.id == next_utterance_id &&
               pending_draft.text != draft && !should_skip_same_language(draft, target)) {
      // Translate the newest wording instead of queuing another request.
      pending_draft.text = draft;
      draft_state.last_translated = draft;
    }
  }
  if (wake) queue_cv.notify_one();
}

// Queues the closed speech segments (re-recognition on); the first takes
// the draft as its text. True when any was queued.
bool CaptionsPipeline::Impl::queue_segments(IntakeBlock& block) {
  if (!block.refinement || block.segments.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    for (std::size_t i = 0; i < block.segments.size(); ++i) {
      queue_vad_segment(std::move(block.segments[i]),
                        i == 0 && !block.unsupported ? draft_state.active : std::string());
    }
    open_utterance_id = next_utterance_id;
    pending_draft = PendingDraft{};
  }
  queue_cv.notify_one();
  draft_state.held.clear();
  if (block.endpoint) {
    draft_state.committed_prefix.clear();
    draft_state.last_streaming_text.clear();
  } else {
    draft_state.committed_prefix = draft_state.last_streaming_text;
  }
  draft_state.reset_progress();
  return true;
}

// The recogniser found an endpoint with no segment to take the draft.
void CaptionsPipeline::Impl::close_draft_at_endpoint(const IntakeBlock& block) {
  const std::int64_t now_stream = block.now_stream;
  if (block.refinement && block.speech_now) {
    // With re-recognition on, an endpoint heard while the detector is
    // still inside speech is followed by that speech's segment, which
    // takes the draft as its text; committing the draft here as well
    // would caption the same words twice. The recogniser has restarted:
    // carry the draft so words it decodes before the segment closes join
    // it instead of replacing it. Drafts of a language the recogniser
    // does not cover are not shown, so none is carried.
    draft_state.held = block.unsupported ? std::string() : draft_state.active;
    draft_state.held_since_ms = now_stream;
    draft_state.committed_prefix.clear();
    draft_state.last_streaming_text.clear();
  } else if (!draft_state.active.empty() && !block.unsupported &&
             is_substantial_draft(draft_state.active)) {
    if (block.hold && should_hold_draft_at_pause(draft_state.active,
                                                 now_stream - draft_state.start_ms, kHoldLimitMs)) {
      draft_state.held = draft_state.active;
      draft_state.held_since_ms = now_stream;
    } else {
      commit_text_now(draft_state.active, 0);
      draft_state.held.clear();
      draft_state.reset_progress();
    }
    draft_state.committed_prefix.clear();
    draft_state.last_streaming_text.clear();
  } else {
    // Too little to keep: the words are dropped.
    draft_state.reset_streaming_text = true;
    draft_state.active.clear();
    draft_state.last_emitted.clear();
    draft_state.last_translated.clear();
    draft_state.start_ms = 0;
  }
}

// With re-recognition on, a carried draft always goes with its segment.
void CaptionsPipeline::Impl::commit_held_draft_after_timeout(const IntakeBlock& block) {
  if (block.refinement || draft_state.held.empty() || !block.streaming.empty() ||
      block.now_stream - draft_state.held_since_ms <= kHeldDraftTimeoutMs) {
    return;
  }
  commit_text_now(draft_state.held, draft_state.held_since_ms);
  draft_state.held.clear();
  draft_state.reset_progress();
}

}  // namespace captions
