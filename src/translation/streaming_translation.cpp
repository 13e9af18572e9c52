/*
 * Runs one translation from start to finish: prompt and chat messages are built first, then the
 * GPU turn is taken and held until the function returns, while the backend streams pieces into a
 * local buffer. Final mode reports that buffer as it grows; draft mode reports only once, after
 * the answer is complete, by updating the caller's previous text.
 */
#include "translation/streaming_translation.h"

#include <chrono>
#include <optional>

#include "common/utf8.h"
#include "translation/gpu_gate.h"
#include "translation/hymt2_prompt.h"

namespace captions {
namespace {

constexpr int kFinalMaxTokens = 220;
constexpr int kDraftMaxTokens = 160;
constexpr std::chrono::milliseconds kProgressInterval{120};

TranslationRequest build_request(const std::string& prompt, const std::string& target_lang,
                                 const TranslationContextWindow& window, bool draft) {
  TranslationRequest request;
  request.max_tokens = draft ? kDraftMaxTokens : kFinalMaxTokens;
  request.draft = draft;
  // Turns in another target language would show the model the wrong output language, so the window
  // is used whole or not at all. The prompt must stay last, after the earlier turns.
  if (window.matches_target_lang(target_lang)) {
    for (const ContextTurn& turn : window.turns) {
      request.messages.push_back(ChatMessage{"user", turn.source});
      request.messages.push_back(ChatMessage{"assistant", turn.translation});
    }
  }
  request.messages.push_back(ChatMessage{"user", prompt});
  return request;
}

}  // namespace

StreamingTranslationResult run_streaming_translation(
    ITranslationBackend& backend, const std::string& text, const std::string& target_lang,
    const std::vector<GlossaryEntry>& glossary, const TranslationContextWindow& window, bool draft,
    std::string* previous, const std::function<void(const std::string&)>& on_merged,
    const std::function<bool()>& cancelled, const std::function<void(const std::string&)>& on_progress) {
  StreamingTranslationResult result;
  // Earlier sentences go in as chat turns, so the prompt carries no background.
  result.prompt = build_hymt2_prompt(text, target_lang, match_glossary_terms(glossary, text), "");
  const TranslationRequest request = build_request(result.prompt, target_lang, window, draft);

  // A stop or a newer draft ends the wait; the backend then sees the cancel
  // before it sends anything.
  GpuTranslationTurn turn(GpuGate::instance(), cancelled);

  std::string accumulated;
  std::optional<std::chrono::steady_clock::time_point> last_progress;
  const auto on_delta = [&](const std::string& delta) {
    accumulated += delta;
    if (draft || !on_progress) return;
    const auto now = std::chrono::steady_clock::now();
    // The first piece is reported at once. With pieces at 0, 50 and 130 ms, the calls come at 0
    // and 130, the second including the text from 50. A piece skipped at the very end gets no
    // later call; the returned text still holds it.
    if (last_progress && now - *last_progress < kProgressInterval) return;
    last_progress = now;
    on_progress(trim_whitespace(accumulated));
  };

  const TranslationResult answer = backend.translate(request, on_delta, cancelled);
  result.first_token_ms = answer.first_token_ms;
  if (answer.cancelled) {
    result.cancelled = true;
    return result;
  }
  if (!answer.ok) {
    result.error = answer.error;
    return result;
  }
  result.ok = true;
  // A backend may report success with its text left empty; the streamed pieces then stand in for
  // it.
  result.text = trim_whitespace(answer.text.empty() ? accumulated : answer.text);

  // Cancellation is asked again because it may have come after the backend finished, and a
  // superseded draft must not overwrite the caller's text.
  if (draft && previous != nullptr && !result.text.empty() && !(cancelled && cancelled())) {
    std::string merged = merge_streaming_translation(*previous, result.text, true);
    if (merged != *previous) {
      *previous = std::move(merged);
      if (on_merged) on_merged(*previous);
    }
  }
  return result;
}

std::string merge_streaming_translation(const std::string& previous, const std::string& next,
                                        bool replace) {
  std::string old_text = trim_whitespace(previous);
  std::string new_text = trim_whitespace(next);
  if (new_text.empty()) return old_text;
  if (old_text.empty() || replace) return new_text;
  if (new_text.starts_with(old_text)) return new_text;
  // Counts code points, since bytes would favour non-ASCII text: "你好" is 6 bytes but 2 code
  // points, so it does not displace "abc".
  return utf8_code_points(new_text).size() >= utf8_code_points(old_text).size() ? new_text : old_text;
}

}  // namespace captions
