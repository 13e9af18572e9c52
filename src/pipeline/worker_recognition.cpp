#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>
#include <vector>

#include "asr/transcript_checks.h"
#include "common/utf8.h"
#include "pipeline/drop_reasons.h"
#include "pipeline/refine_plan.h"
#include "pipeline/speaker_turns.h"
#include "pipeline/worker.h"

// The worker's recognition steps: speaker turns, and re-recognising an
// utterance from its audio (offline recogniser or high-accuracy server).
namespace captions {

void Worker::split_at_speaker_turns(QueuedUtterance& u) {
  if (u.turns_checked) return;
  u.turns_checked = true;
  if (!options_.diarization || !options_.refinement || u.external || u.text_only ||
      u.speaker_channel == "me" || u.samples.empty() || !asr_.has_speaker_embedding()) {
    return;
  }
  std::vector<QueuedUtterance> pieces = captions::split_at_speaker_turns(asr_, speakers_, u);
  if (pieces.size() < 2) return;
  queue_.insert_after_current(std::vector<QueuedUtterance>(
      std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end())));
  u = std::move(pieces.front());
}

// Re-recognises the utterance when the plan allows, and guards against a
// recognition that only recites the hotwords.
Worker::RefineOutcome Worker::refine_utterance(const QueuedUtterance& u, int queue_depth,
                                               double duration_s) {
  RefineOutcome out;
  const std::string source_lang = settings_.source_lang();
  const std::int64_t lag_ms = std::max<std::int64_t>(0, clock_.now_ms() - u.end_ms);
  const bool has_text = !trim_whitespace(u.text).empty();
  const bool breaker_tripped = options_.high_tier && high_tier_.breaker_tripped();
  const SentenceRefinePlan plan =
      plan_sentence_refine(queue_depth, lag_ms, has_text, breaker_tripped);
  if (!options_.refinement) return out;

  const bool has_audio = !u.samples.empty();
  out.skipped = has_audio && !plan.refine;
  if (has_audio && plan.refine) {
    if (options_.high_tier) {
      refine_on_high_tier(u, plan, source_lang, has_text, duration_s, out);
      if (out.end) return out;
    } else if (asr_.has_qwen06b()) {
      out.text = recognise_offline(u);
    }
  }
  if (out.text.empty()) return out;
  if (is_hotword_dump_hallucination(out.text, job_settings_.hotwords)) {
    out.text = u.text;
    out.language_hint.clear();
    out.guard_fallback = true;
  } else {
    out.refined = true;
  }
  return out;
}

// The high-accuracy server's text; sets out.end when the job ends here.
void Worker::refine_on_high_tier(const QueuedUtterance& u, const SentenceRefinePlan& plan,
                                 const std::string& source_lang, bool has_text,
                                 double duration_s, RefineOutcome& out) {
  HighTierOutcome outcome = high_tier_.refine(u, plan, job_settings_.hotwords, source_lang,
                                              job_settings_.target_lang, duration_s);
  if (outcome.leave) out.end = JobEnd::leave;
  else if (outcome.drop) out.end = drop(u, outcome.drop_reason);
  if (out.end) return;
  out.text = std::move(outcome.text);
  out.language_hint = std::move(outcome.language);
  if (!out.text.empty() || has_text) return;
  // The server gave no answer (down, hung or failing) and the streaming
  // recogniser heard no words: the offline recogniser is the last one to
  // ask, when this run loaded it; otherwise nobody knows what was said.
  if (asr_.has_qwen06b()) {
    out.text = recognise_offline(u);
  } else {
    out.end = drop(u, kDroppedRecognitionFailed);
  }
}

std::string Worker::recognise_offline(const QueuedUtterance& u) {
  return trim_whitespace(asr_.refine_qwen06b(u.samples.data(), u.samples.size()));
}

}  // namespace captions
