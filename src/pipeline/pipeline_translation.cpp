#include <utility>

#include "common/error_codes.h"
#include "pipeline/pipeline_impl.h"
#include "translation/streaming_translation.h"

namespace captions {

std::string CaptionsPipeline::Impl::translate_streaming(
    std::uint64_t id, const std::string& text, const std::string& target,
    const std::vector<GlossaryEntry>& glossary_copy, const TranslationContextWindow& context,
    double* first_token_ms, std::string* previous_draft,
    const std::function<bool()>& cancel_check, bool draft, std::string* request_out) {
  if (!translator) return {};

  const auto emit_delta = [this, id](const std::string& so_far) {
    emit(TranslationDeltaEvent{.utterance_id = id, .text = so_far});
  };
  const std::function<void(const std::string&)> on_merged = emit_delta;
  const std::function<bool()> cancelled = [this, &cancel_check] {
    if (abort_requested) return true;
    return cancel_check ? cancel_check() : false;
  };
  // Running deltas of a final are only wanted when the host shows no draft
  // translations, and never once a stop without flushing has begun.
  const std::function<void(const std::string&)> on_progress =
      [this, &emit_delta](const std::string& so_far) {
        if (so_far.empty() || draft_translation_enabled || abort_requested) return;
        emit_delta(so_far);
      };

  StreamingTranslationResult result =
      run_streaming_translation(*translator, text, target, glossary_copy, context, draft,
                                previous_draft, on_merged, cancelled, on_progress);

  if (request_out != nullptr) *request_out = result.prompt;
  if (first_token_ms != nullptr && result.first_token_ms > 0) {
    *first_token_ms = result.first_token_ms;
  }
  if (result.cancelled) return {};
  if (result.ok) {
    mt_request_failed_reported = false;
    return std::move(result.text);
  }
  if (abort_requested) return {};
  // Failed because the server is down (it stopped answering, or died): that
  // is the outage, reported once, not a failed request each time.
  if (!translator->is_ready()) {
    report_mt_server_down();
    return {};
  }
  if (draft) {
    // A failing draft is reported once; finals are reported every time.
    if (mt_request_failed_reported) return {};
    mt_request_failed_reported = true;
  }
  emit_error(error_code::kMtRequestFailed, result.error);
  return {};
}

void CaptionsPipeline::Impl::report_mt_server_down() {
  if (mt_down_reported || abort_requested) return;
  mt_down_reported = true;
  emit_error(error_code::kMtServerDown, "local translation backend is unavailable");
}

}  // namespace captions
