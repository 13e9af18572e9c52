#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace captions {

// One earlier sentence and its translation.
struct ContextTurn {
  std::string source;
  std::string translation;
  long long at_ms = 0;  // caller's clock
};

// The last few sentence pairs of one target language, sent to the model as
// earlier chat turns. Bounded by a turn count, a byte budget and a maximum
// pause; not synchronised (one worker thread uses it).
class TranslationContextWindow {
 public:
  TranslationContextWindow(std::size_t max_turns, std::size_t keep_turns, std::size_t max_chars,
                           long long max_gap_ms);

  void clear();

  // False when empty; otherwise whether `lang` (normalised) is the stored
  // turns' language.
  bool matches_target_lang(const std::string& lang) const;

  // Drops the window before an utterance when the language changed, the
  // pause since the last turn is too long, or the clock went back by more
  // than 2 s.
  void prepare_for_utterance(const std::string& lang, long long now_ms);

  // Stores a finished translation; empty texts are ignored.
  void record_turn(const std::string& lang, std::string source, std::string translation,
                   long long at_ms);

  std::size_t max_turns;
  std::size_t keep_turns;
  std::size_t max_chars;
  long long max_gap_ms;
  std::string lang;
  std::vector<ContextTurn> turns;  // oldest first
  std::size_t total_chars = 0;     // bytes of all sources and translations
};

}  // namespace captions
