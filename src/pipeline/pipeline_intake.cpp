#include <algorithm>
#include <utility>

#include "asr/language_id.h"
#include "asr/script_classes.h"
#include "common/utf8.h"
#include "pipeline/pipeline_impl.h"
#include "speakers/audio_measures.h"
#include "text/active_draft.h"
#include "text/commit_points.h"
#include "text/draft_translation_trigger.h"
#include "text/pause_rules.h"

namespace captions {

namespace {

constexpr std::int64_t kSamplesPerMs = 16;
constexpr std::int64_t kForcedCommitAfterMs = 20000;
constexpr std::int64_t kHoldLimitMs = 20000;
constexpr std::int64_t kHeldDraftTimeoutMs = 2999;
constexpr std::int64_t kDraftEmitIntervalMs = 249;
constexpr std::int64_t kFirstDraftTranslationSinceMs = 10000;

// Whether a draft cut off by an endpoint carries enough words to commit:
// more than one non-ASCII character (CJK punctuation and full-width forms
// excluded) or more than three ASCII letters and digits.
bool is_substantial_draft(const std::string& draft) {
  int non_ascii = 0;
  int alnum = 0;
  for (const auto& [cp, offset] : utf8_code_points(draft)) {
    if (cp < 0x80) {
      if (is_ascii_alnum(cp)) ++alnum;
    } else if (!(cp >= 0x3000 && cp <= 0x303F) && !(cp >= 0xFF00 && cp <= 0xFF3F)) {
      ++non_ascii;
    }
  }
  return non_ascii > 1 || alnum > 3;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void CaptionsPipeline::Impl::reset_draft_state() {
  active_draft.clear();
  last_emitted_draft.clear();
  last_draft_translated.clear();
  last_draft_translation_ms = 0;
  draft_start_ms = 0;
}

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
  u.start_ms = draft_start_ms > 0 ? draft_start_ms : end_ms;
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

void CaptionsPipeline::Impl::push_audio(const float* samples, std::size_t n) {
  if (n == 0 || samples == nullptr || !running) return;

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
  const std::int64_t audio_ms = samples_pushed * 1000 / 16000;
  if (stream_ms < audio_ms) stream_ms = audio_ms;
  const std::int64_t now_stream = stream_ms;

  if (reset_streaming_text) {
    committed_prefix.clear();
    last_streaming_text.clear();
    reset_streaming_text = false;
  }

  std::vector<VadSpeechSegment> segments;
  bool endpoint = false;
  const std::string streaming = trim_whitespace(asr.feed_streaming(samples, n, segments, &endpoint));
  for (const auto& segment : segments) {
    last_segment_end_ms = std::max<std::int64_t>(
        last_segment_end_ms,
        (segment.start + static_cast<std::int64_t>(segment.samples.size())) / kSamplesPerMs);
  }
  const bool speech_now = asr.speech_active();
  last_speech_end_ms = speech_now ? 0 : last_segment_end_ms;

  const bool refinement = config.enable_refinement;
  bool hold = false;
  if (!refinement) {
    // Utterances come from the streaming text alone.
    segments.clear();
    hold = hold_unfinished_at_pause;
  }

  std::string draft;
  if (!streaming.empty()) {
    last_streaming_text = streaming;
    ActiveDraft extracted = extract_active_draft(streaming, committed_prefix, !refinement);
    draft = std::move(extracted.text);
    if (!extracted.prefix_matched) committed_prefix.clear();
  }

  const bool unsupported = source_lang_unsupported;

  // Commit by text rules while the speaker goes on.
  if (!refinement && !unsupported && !draft.empty() && ends_with(streaming, draft)) {
    const std::int64_t elapsed = draft_start_ms < 1 ? 0 : now_stream - draft_start_ms;
    const std::string joined = join_held_draft(held_draft, draft);
    std::size_t cut = find_draft_commit_point(joined, elapsed >= clause_break_after_ms);
    if (cut == 0 && elapsed >= kForcedCommitAfterMs) cut = find_forced_commit_point(joined);
    if (cut > 0) {
      commit_text_now(trim_whitespace(std::string_view(joined).substr(0, cut)), 0);
      const std::size_t held_len = joined.size() - draft.size();
      if (cut < held_len) {
        held_draft = cut < held_draft.size() ? trim_whitespace(std::string_view(held_draft).substr(cut))
                                             : std::string();
      } else {
        held_draft.clear();
        committed_prefix = streaming.substr(0, cut + streaming.size() - held_len - draft.size());
      }
      draft = extract_active_draft(streaming, committed_prefix, true).text;
      reset_draft_state();
    }
  }

  if (!draft.empty() && !held_draft.empty()) draft = join_held_draft(held_draft, draft);

  // A finished sentence at a short pause.
  if (!speech_now && !refinement && !unsupported && !endpoint && !draft.empty() &&
      commit_sentence_at_short_pause && draft_ends_sentence(draft)) {
    commit_text_now(trim_whitespace(draft), 0);
    committed_prefix = streaming;
    held_draft.clear();
    reset_draft_state();
    draft.clear();
  }

  if (!draft.empty() && !unsupported) {
    if (draft_start_ms == 0) draft_start_ms = now_stream;
    active_draft = draft;
    const std::int64_t now = wall_clock_ms();
    if (draft != last_emitted_draft && (endpoint || now - last_draft_emit_ms > kDraftEmitIntervalMs)) {
      last_emitted_draft = draft;
      last_draft_emit_ms = now;
      CaptionEvent event;
      event.type = "draft";
      {
        std::lock_guard<std::mutex> lock(queue_mutex);
        event.utterance_id = next_utterance_id;
        open_draft_id = next_utterance_id;
      }
      event.source_text = draft;
      event.ts_ms = now;
      emit(std::move(event));
    }

    if (config.enable_translation && draft_translation_enabled && segments.empty()) {
      std::string target;
      {
        std::lock_guard<std::mutex> lock(settings_mutex);
        target = target_lang;
      }
      const std::int64_t since = last_draft_translation_ms == 0
                                     ? kFirstDraftTranslationSinceMs
                                     : now - last_draft_translation_ms;
      const bool trigger =
          should_trigger_draft_translation(draft, last_draft_translated, since, target, endpoint);
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(queue_mutex);
        if (trigger) {
          last_draft_translated = draft;
          last_draft_translation_ms = now;
          pending_draft = PendingDraft{next_utterance_id, draft, std::string(), false, true};
          wake = true;
        } else if (pending_draft.occupied && pending_draft.id == next_utterance_id &&
                   pending_draft.text != draft && !should_skip_same_language(draft, target)) {
          // Translate the newest wording instead of queuing another request.
          pending_draft.text = draft;
          last_draft_translated = draft;
        }
      }
      if (wake) queue_cv.notify_one();
    }
  }

  bool segments_queued = false;
  if (refinement && !segments.empty()) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex);
      for (std::size_t i = 0; i < segments.size(); ++i) {
        queue_vad_segment(std::move(segments[i]),
                          i == 0 && !unsupported ? active_draft : std::string());
      }
      open_utterance_id = next_utterance_id;
      pending_draft = PendingDraft{};
    }
    queue_cv.notify_one();
    held_draft.clear();
    if (endpoint) {
      committed_prefix.clear();
      last_streaming_text.clear();
    } else {
      committed_prefix = last_streaming_text;
    }
    reset_draft_state();
    segments_queued = true;
  }

  if (endpoint && !segments_queued && (held_draft.empty() || !streaming.empty())) {
    if (refinement && speech_now) {
      // With re-recognition on, an endpoint heard while the detector is
      // still inside speech is followed by that speech's segment, which
      // takes the draft as its text; committing the draft here as well
      // would caption the same words twice. The recogniser has restarted:
      // carry the draft so words it decodes before the segment closes join
      // it instead of replacing it. Drafts of a language the recogniser
      // does not cover are not shown, so none is carried.
      held_draft = unsupported ? std::string() : active_draft;
      held_since_ms = now_stream;
      committed_prefix.clear();
      last_streaming_text.clear();
    } else if (!active_draft.empty() && !unsupported && is_substantial_draft(active_draft)) {
      if (hold && should_hold_draft_at_pause(active_draft, now_stream - draft_start_ms,
                                             kHoldLimitMs)) {
        held_draft = active_draft;
        held_since_ms = now_stream;
      } else {
        commit_text_now(active_draft, 0);
        held_draft.clear();
        reset_draft_state();
      }
      committed_prefix.clear();
      last_streaming_text.clear();
    } else {
      // Too little to keep: the words are dropped.
      reset_streaming_text = true;
      active_draft.clear();
      last_emitted_draft.clear();
      last_draft_translated.clear();
      draft_start_ms = 0;
    }
  }

  // With re-recognition on, a carried draft always goes with its segment.
  if (!refinement && !held_draft.empty() && streaming.empty() &&
      now_stream - held_since_ms > kHeldDraftTimeoutMs) {
    commit_text_now(held_draft, held_since_ms);
    held_draft.clear();
    reset_draft_state();
  }
}

}  // namespace captions
