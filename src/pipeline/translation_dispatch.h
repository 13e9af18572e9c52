#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/event_channel.h"
#include "pipeline/live_settings.h"
#include "pipeline/utterance_queue.h"
#include "translation/context_window.h"
#include "translation/glossary.h"
#include "translation/translation_backend.h"

namespace captions {

// The worker's one way to translation: runs the streaming driver on the
// run's translator, turns its progress into "translation_delta" events and
// reports failures, once per outage. Worker thread only; the driver's
// callbacks run on it too.
class TranslationDispatch {
 public:
  TranslationDispatch(std::shared_ptr<ITranslationBackend> translator, EventChannel& events,
                      const UtteranceQueue& queue, const LiveSettings& settings);

  // False (after reporting "MT_SERVER_DOWN" once) when there is no usable
  // translator.
  bool translator_ready();
  // The translation of `text`, or empty when there is none. `previous_draft`
  // is the running draft translation of utterance `id`; `cancel_check` (may
  // be empty) is the caller's reason to stop; `request_out` (may be null)
  // receives the request that was sent.
  std::string translate(std::uint64_t id, const std::string& text, const std::string& target_lang,
                        const std::vector<GlossaryEntry>& glossary,
                        const TranslationContextWindow& context, double* first_token_ms,
                        std::string* previous_draft, const std::function<bool()>& cancel_check,
                        bool draft, std::string* request_out);

 private:
  void emit_delta(std::uint64_t id, const std::string& so_far);
  // "MT_SERVER_DOWN", once until the translator is ready again.
  void report_server_down();

  std::shared_ptr<ITranslationBackend> translator_;
  EventChannel& events_;
  const UtteranceQueue& queue_;
  const LiveSettings& settings_;
  bool server_down_reported_ = false;
  bool request_failed_reported_ = false;
};

}  // namespace captions
