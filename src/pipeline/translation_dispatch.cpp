#include "pipeline/translation_dispatch.h"

#include <utility>

#include "common/error_codes.h"
#include "translation/streaming_translation.h"

namespace captions {

TranslationDispatch::TranslationDispatch(std::shared_ptr<ITranslationBackend> translator,
                                         EventChannel& events, const UtteranceQueue& queue,
                                         const LiveSettings& settings)
    : translator_(std::move(translator)), events_(events), queue_(queue), settings_(settings) {}

bool TranslationDispatch::translator_ready() {
  if (!translator_ || !translator_->is_ready()) {
    report_server_down();
    return false;
  }
  server_down_reported_ = false;
  return true;
}

void TranslationDispatch::emit_delta(std::uint64_t id, const std::string& so_far) {
  events_.emit(TranslationDeltaEvent{.utterance_id = id, .text = so_far});
}

std::string TranslationDispatch::translate(
    std::uint64_t id, const std::string& text, const std::string& target,
    const std::vector<GlossaryEntry>& glossary, const TranslationContextWindow& context,
    double* first_token_ms, std::string* previous_draft,
    const std::function<bool()>& cancel_check, bool draft, std::string* request_out) {
  if (!translator_) return {};

  const std::function<void(const std::string&)> on_merged = [this, id](const std::string& so_far) {
    emit_delta(id, so_far);
  };
  const std::function<bool()> cancelled = [this, &cancel_check] {
    if (queue_.aborted()) return true;
    return cancel_check ? cancel_check() : false;
  };
  // Running deltas of a final are only wanted when the host shows no draft
  // translations, and never once a stop without flushing has begun.
  const std::function<void(const std::string&)> on_progress = [this, id](const std::string& so_far) {
    if (so_far.empty() || settings_.draft_translation_enabled() || queue_.aborted()) return;
    emit_delta(id, so_far);
  };

  StreamingTranslationResult result =
      run_streaming_translation(*translator_, text, target, glossary, context, draft,
                                previous_draft, on_merged, cancelled, on_progress);

  if (request_out != nullptr) *request_out = result.prompt;
  if (first_token_ms != nullptr && result.first_token_ms > 0) {
    *first_token_ms = result.first_token_ms;
  }
  if (result.cancelled) return {};
  if (result.ok) {
    request_failed_reported_ = false;
    return std::move(result.text);
  }
  if (queue_.aborted()) return {};
  // Failed because the server is down (it stopped answering, or died): that
  // is the outage, reported once, not a failed request each time.
  if (!translator_->is_ready()) {
    report_server_down();
    return {};
  }
  if (draft) {
    // A failing draft is reported once; finals are reported every time.
    if (request_failed_reported_) return {};
    request_failed_reported_ = true;
  }
  events_.emit_error(error_code::kMtRequestFailed, result.error);
  return {};
}

void TranslationDispatch::report_server_down() {
  if (server_down_reported_ || queue_.aborted()) return;
  server_down_reported_ = true;
  events_.emit_error(error_code::kMtServerDown, "local translation backend is unavailable");
}

}  // namespace captions
