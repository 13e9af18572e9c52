/*
 * Decides on the worker thread what becomes of one utterance in the high tier: keep the first-pass
 * text, replace it, drop it, or leave because the run is aborting. A first request lets the model
 * choose the language; if that choice looks wrong and the plan allows it, a second request forces
 * another. Outcomes feed a breaker that notices a slow server, while an exited or hung server is
 * reported through a latch, once until it is seen serving again.
 */
#include <chrono>
#include <utility>

#include "asr/language_id.h"
#include "asr/transcript_checks.h"
#include "common/error_codes.h"
#include "common/utf8.h"
#include "pipeline/pipeline_impl.h"

namespace captions {

namespace {

constexpr const char* kServerExitedMessage = "local high-accuracy speech server exited unexpectedly";
constexpr const char* kServerHungMessage = "local high-accuracy speech server is not responding";

}  // namespace

void CaptionsPipeline::Impl::record_high_refine_outcome(const HighRefineResult& result) {
  // A request given up on a hung server says nothing about how fast the
  // server answers: the breaker is for servers that are slow but alive.
  if (result.unresponsive) return;
  // record() stands first in the condition so that the outcome is counted even when an abort
  // silences the error.
  if (refine_breaker.record(result.timed_out, std::chrono::steady_clock::now()) && !abort_requested) {
    emit_error(error_code::kAsrRefineTooSlow, "");
  }
}

void CaptionsPipeline::Impl::report_asr_high_server_down(const char* message) {
  // An abort returns before the latch is set, so a silenced report does not use up the one the
  // host should get.
  if (asr_high_down_reported || abort_requested) return;
  asr_high_down_reported = true;
  emit_error(error_code::kAsrHighServerDown, message);
}

bool CaptionsPipeline::Impl::high_asr_server_serving() {
  // With a keeper, its view decides, which also covers a server that is running but was reported
  // unresponsive. Without one, a live process is enough.
  return high_asr_keeper ? high_asr_keeper->serving() : high_asr_server.is_alive();
}

void CaptionsPipeline::Impl::stop_high_asr_server() {
  if (high_asr_keeper) high_asr_keeper->stop();  // or it would launch the server again
  high_asr_server.stop();
}

HighTierOutcome CaptionsPipeline::Impl::refine_high_tier(
    const QueuedUtterance& u, const SentenceRefinePlan& plan,
    const std::vector<std::string>& hotword_copy, const std::string& source,
    const std::string& target, double duration_s) {
  // The untouched outcome means "keep the first-pass text", so the early returns below need to set
  // nothing.
  HighTierOutcome outcome;
  if (!high_asr_server_serving()) {
    report_asr_high_server_down(kServerExitedMessage);
    return outcome;  // keep the first-pass text
  }
  asr_high_down_reported = false;

  const HighRefineResult first = refine_with_high_server(u, hotword_copy, "");
  // Checked before the outcome is recorded, so a request cut short by a stop is not counted
  // against the server's speed.
  if (abort_requested) {
    outcome.leave = true;
    return outcome;
  }
  record_high_refine_outcome(first);
  if (!first.ok) return outcome;
  if (first.language_none || first.text.empty() ||
      is_short_silence_hallucination(first.text, duration_s)) {
    outcome.drop = true;
    // An empty answer or language "none" is dropped as "no_speech". Text that is present but
    // judged a hallucination for so short a sound is dropped as "implausible".
    outcome.drop_reason =
        first.language_none || first.text.empty() ? kDroppedNoSpeech : kDroppedImplausible;
    return outcome;
  }
  outcome.text = first.text;
  // When the server names no language, it is worked out from the transcript, because the retry
  // decision below needs one.
  outcome.language =
      first.language.empty() ? detect_dominant_language(first.text) : first.language;

  if (!plan.retry_language) return outcome;
  // Weighs the configured source, the language just heard, the recent dominant one, the target and
  // the duration. An empty result accepts the first answer.
  const std::string retry = decide_asr_retry_language(source, outcome.language,
                                                      dominant_recent_language(), target,
                                                      duration_s);
  if (retry.empty()) return outcome;
  const HighRefineResult second = refine_with_high_server(u, hotword_copy, retry);
  if (abort_requested) {
    outcome.leave = true;
    return outcome;
  }
  record_high_refine_outcome(second);
  if (!second.ok) return outcome;  // keep the first answer
  if (second.language == "none" || second.text.empty() ||
      is_short_silence_hallucination(second.text, duration_s) ||
      is_asr_retry_script_conflict(retry, second.text)) {
    // A rejected retry drops the utterance altogether. outcome.text still holds the first answer
    // here, but `drop` takes precedence over it.
    outcome.drop = true;
    outcome.drop_reason =
        second.language == "none" || second.text.empty() ? kDroppedNoSpeech : kDroppedImplausible;
    return outcome;
  }
  outcome.text = second.text;
  // The forced language is stored, not the one the second answer names: after a retry in "ja" the
  // utterance counts as "ja", even if second.language is empty.
  outcome.language = retry;
  return outcome;
}

HighRefineResult CaptionsPipeline::Impl::refine_with_high_server(
    const QueuedUtterance& u, const std::vector<std::string>& hotword_list,
    const std::string& forced_language) {
  // Read once, so that the request and the hung-server check refer to the same endpoint.
  const ServerEndpoint endpoint = high_asr_server.endpoint();
  HighRefineResult result =
      request_high_refine(endpoint, u.samples.data(), u.samples.size(), !trim_whitespace(u.text).empty(),
                          hotword_list, forced_language, hung_server_check(endpoint));
  if (result.unresponsive) {
    // Hung: later utterances skip it until the keeper hears it answer again.
    if (high_asr_keeper) high_asr_keeper->report_unresponsive();
    report_asr_high_server_down(kServerHungMessage);
  }
  // Independent of the hung case above: the result is returned either way, and the caller judges
  // it by its own flags.
  if (!result.error_code.empty() && !abort_requested) {
    emit_error(result.error_code, result.error_message);
  }
  return result;
}

}  // namespace captions
