#pragma once

#include <string>
#include <vector>

#include "pipeline/event_channel.h"
#include "pipeline/language_mode.h"
#include "pipeline/model_servers.h"
#include "pipeline/queued_utterance.h"
#include "pipeline/refine_plan.h"
#include "pipeline/utterance_queue.h"
#include "servers/high_refine_client.h"

namespace captions {

// What the high-accuracy branch of the worker decided for one utterance.
struct HighTierOutcome {
  bool leave = false;  // abort requested during the request
  bool drop = false;   // silence or a rejected retry: no events
  const char* drop_reason = "";  // with drop: a kDropped* reason
  std::string text;    // re-recognised text; empty = keep the first-pass text
  std::string language;
};

// Re-recognition on the high-accuracy speech server: the request (and one
// retry with a forced language), the breaker that notices when the server is
// too slow to keep up, and the outage report. Worker thread only.
class HighTierRefiner {
 public:
  HighTierRefiner(ModelServers& servers, EventChannel& events, const UtteranceQueue& queue,
                  const LanguageTracker& languages);

  // Refinement proved too slow: for now only utterances without streaming
  // text are re-recognised.
  bool breaker_tripped();
  HighTierOutcome refine(const QueuedUtterance& utterance, const SentenceRefinePlan& plan,
                         const std::vector<std::string>& hotwords, const std::string& source_lang,
                         const std::string& target_lang, double duration_s);

 private:
  // The request and its bookkeeping of failures and hung servers.
  HighRefineResult request(const QueuedUtterance& utterance,
                           const std::vector<std::string>& hotwords,
                           const std::string& forced_language);
  void record_outcome(const HighRefineResult& result);
  // The retry with a forced language, when the plan allows one and the
  // first answer calls for it; `outcome` holds the first answer.
  void retry_in_language(const QueuedUtterance& utterance, const SentenceRefinePlan& plan,
                         const std::vector<std::string>& hotwords, const std::string& source_lang,
                         const std::string& target_lang, double duration_s,
                         HighTierOutcome& outcome);
  // "ASR_HIGH_SERVER_DOWN", once until the server serves again.
  void report_server_down(const char* message);

  ModelServers& servers_;
  EventChannel& events_;
  const UtteranceQueue& queue_;
  const LanguageTracker& languages_;
  HighRefineBreaker breaker_;
  bool server_down_reported_ = false;
};

}  // namespace captions
