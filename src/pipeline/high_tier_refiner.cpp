/*
 * Sends an utterance to the high-accuracy speech server and turns the answer into a decision: take
 * the new text, keep the first-pass text, drop the utterance, or leave because of an abort.
 * refine() makes the first request and hands an accepted answer to retry_in_language(), which may
 * replace it or turn it into a drop. After each request the abort flag is checked before the
 * result is recorded, so a request that ends in an abort does not feed the breaker.
 */
#include "pipeline/high_tier_refiner.h"

#include <chrono>
#include <utility>

#include "asr/language_id.h"
#include "asr/transcript_checks.h"
#include "common/error_codes.h"
#include "common/utf8.h"
#include "pipeline/drop_reasons.h"
#include "servers/llama_server_keeper.h"

namespace captions {

namespace {

constexpr const char* kServerExitedMessage = "local high-accuracy speech server exited unexpectedly";
constexpr const char* kServerHungMessage = "local high-accuracy speech server is not responding";

}  // namespace

HighTierRefiner::HighTierRefiner(ModelServers& servers, EventChannel& events,
                                 const UtteranceQueue& queue, const LanguageTracker& languages)
    : servers_(servers), events_(events), queue_(queue), languages_(languages) {}

bool HighTierRefiner::breaker_tripped() {
  // The steady clock is used here and in record_outcome(), so both calls compare times on one
  // scale that changes of the system time cannot move.
  return breaker_.blocking(std::chrono::steady_clock::now());
}

void HighTierRefiner::record_outcome(const HighRefineResult& result) {
  // A request given up on a hung server says nothing about how fast the
  // server answers: the breaker is for servers that are slow but alive.
  if (result.unresponsive) return;
  // The breaker is updated first, even when the queue is aborted; an abort withholds only the
  // event.
  if (breaker_.record(result.timed_out, std::chrono::steady_clock::now()) && !queue_.aborted()) {
    events_.emit_error(error_code::kAsrRefineTooSlow, "");
  }
}

void HighTierRefiner::report_server_down(const char* message) {
  // An abort returns before the flag is set, so an outage met while stopping does not use up the
  // one report.
  if (server_down_reported_ || queue_.aborted()) return;
  server_down_reported_ = true;
  events_.emit_error(error_code::kAsrHighServerDown, message);
}

HighTierOutcome HighTierRefiner::refine(const QueuedUtterance& u, const SentenceRefinePlan& plan,
                                        const std::vector<std::string>& hotwords,
                                        const std::string& source, const std::string& target,
                                        double duration_s) {
  HighTierOutcome outcome;
  if (!servers_.high_asr_serving()) {
    report_server_down(kServerExitedMessage);
    return outcome;  // keep the first-pass text
  }
  server_down_reported_ = false;

  const HighRefineResult first = request(u, hotwords, "");
  if (queue_.aborted()) {
    outcome.leave = true;
    return outcome;
  }
  record_outcome(first);
  // The outcome still has its defaults here, and its empty text means that the first-pass text is
  // kept.
  if (!first.ok) return outcome;
  if (first.language_none || first.text.empty() ||
      is_short_silence_hallucination(first.text, duration_s)) {
    outcome.drop = true;
    outcome.drop_reason =
        first.language_none || first.text.empty() ? kDroppedNoSpeech : kDroppedImplausible;
    return outcome;
  }
  outcome.text = first.text;
  // The language named by the server comes first; without one it is detected from the text,
  // because the retry decision below needs a language to compare.
  outcome.language =
      first.language.empty() ? detect_dominant_language(first.text) : first.language;
  retry_in_language(u, plan, hotwords, source, target, duration_s, outcome);
  return outcome;
}

void HighTierRefiner::retry_in_language(const QueuedUtterance& u, const SentenceRefinePlan& plan,
                                        const std::vector<std::string>& hotwords,
                                        const std::string& source, const std::string& target,
                                        double duration_s, HighTierOutcome& outcome) {
  if (!plan.retry_language) return;
  const std::string retry = decide_asr_retry_language(source, outcome.language,
                                                      languages_.dominant(), target, duration_s);
  if (retry.empty()) return;
  const HighRefineResult second = request(u, hotwords, retry);
  if (queue_.aborted()) {
    outcome.leave = true;
    return;
  }
  record_outcome(second);
  if (!second.ok) return;  // keep the first answer
  if (second.language == "none" || second.text.empty() ||
      is_short_silence_hallucination(second.text, duration_s) ||
      is_asr_retry_script_conflict(retry, second.text)) {
    // The first answer is given up too, yet outcome.text and outcome.language still hold it, so a
    // caller must check drop before using the text.
    outcome.drop = true;
    outcome.drop_reason =
        second.language == "none" || second.text.empty() ? kDroppedNoSpeech : kDroppedImplausible;
    return;
  }
  outcome.text = second.text;
  // The language that was forced is recorded, whatever language the answer names.
  outcome.language = retry;
}

HighRefineResult HighTierRefiner::request(const QueuedUtterance& u,
                                          const std::vector<std::string>& hotwords,
                                          const std::string& forced_language) {
  const ServerEndpoint endpoint = servers_.high_asr_endpoint();
  HighRefineResult result = request_high_refine(endpoint, u.samples.data(), u.samples.size(),
                                                !trim_whitespace(u.text).empty(), hotwords,
                                                forced_language, hung_server_check(endpoint));
  if (result.unresponsive) {
    // Hung: later utterances skip it until the keeper hears it answer again.
    servers_.report_high_asr_unresponsive();
    report_server_down(kServerHungMessage);
  }
  // Unlike the outage report, these errors are not held to one per outage: each result with an
  // error code emits its own event.
  if (!result.error_code.empty() && !queue_.aborted()) {
    events_.emit_error(result.error_code, result.error_message);
  }
  return result;
}

}  // namespace captions
