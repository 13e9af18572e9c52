/*
 * Keeps recent sentence pairs of one target language as context for later translations.
 * prepare_for_utterance discards a stale window before use, and record_turn appends a finished
 * pair and then enforces the limits. The turn list, its language and the byte total change
 * together, so code that edits one must update the others.
 */
#include "translation/context_window.h"

#include <algorithm>

#include "common/utf8.h"
#include "translation/language_code.h"

namespace captions {

// Clamping keep_turns to max_turns keeps the range erased in record_turn within the list.
TranslationContextWindow::TranslationContextWindow(std::size_t max_turns_in,
                                                   std::size_t keep_turns_in,
                                                   std::size_t max_chars_in, long long max_gap_ms_in)
    : max_turns(max_turns_in),
      keep_turns(std::min(keep_turns_in, max_turns_in)),
      max_chars(max_chars_in),
      max_gap_ms(max_gap_ms_in) {}

void TranslationContextWindow::clear() {
  lang.clear();
  turns.clear();
  total_chars = 0;
}

bool TranslationContextWindow::matches_target_lang(const std::string& target) const {
  return !turns.empty() && normalize_language_code(target) == lang;
}

void TranslationContextWindow::prepare_for_utterance(const std::string& target, long long now_ms) {
  if (turns.empty()) return;
  if (normalize_language_code(target) != lang) {
    clear();
    return;
  }
  const long long last_ms = turns.back().at_ms;
  // Without a usable time on both sides, neither time check can be made and the window stays.
  if (now_ms < 0 || last_ms < 1) return;
  const bool clock_went_back = now_ms + 2000 < last_ms;
  // A max_gap_ms below 1 turns the pause limit off.
  const bool pause_too_long = max_gap_ms >= 1 && now_ms - last_ms > max_gap_ms;
  if (clock_went_back || pause_too_long) clear();
}

void TranslationContextWindow::record_turn(const std::string& turn_lang, std::string source,
                                           std::string translation, long long at_ms) {
  if (max_turns == 0 || max_chars == 0) return;
  source = trim_whitespace(source);
  translation = trim_whitespace(translation);
  if (source.empty() || translation.empty()) return;

  std::string code = normalize_language_code(turn_lang);
  if (!turns.empty() && code != lang) clear();
  lang = std::move(code);

  // The sizes must be added before the strings are moved from.
  total_chars += source.size() + translation.size();
  turns.push_back(ContextTurn{std::move(source), std::move(translation), at_ms});

  if (turns.size() > max_turns) {
    // With max_turns 6 and keep_turns 3, the seventh turn leaves the newest three.
    turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(keep_turns));
    total_chars = 0;
    for (const ContextTurn& turn : turns) total_chars += turn.source.size() + turn.translation.size();
  }
  // A new pair larger than the whole budget is dropped too, which leaves the window empty.
  while (!turns.empty() && total_chars > max_chars) {
    total_chars -= turns.front().source.size() + turns.front().translation.size();
    turns.erase(turns.begin());
  }
  if (turns.empty()) lang.clear();
}

}  // namespace captions
