#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace captions {

// A set source language that the streaming recogniser does not cover
// (empty and "auto" mean detect: not set).
bool set_language_uncovered_by_streaming(const std::string& source_lang);

// The worker's memory of the languages recently spoken, which decides when
// drafts go off (speech in a language the streaming recogniser does not
// cover) and back on. Worker thread only.
class LanguageTracker {
 public:
  // The source language was changed: the history starts over.
  void clear();
  // The language most of the recent substantial utterances were in (at
  // least two of them, more than half); empty when none is.
  std::string dominant() const;
  // The "source language unsupported" flag after a finished utterance,
  // given the live source language and the flag as it stands: a set
  // language decides by itself; with "auto", a refined utterance in an
  // uncovered language sets it, and two substantial ones in a covered
  // language clear it.
  bool next_unsupported_flag(const std::string& source_lang, bool unsupported,
                             const std::string& text, double duration_s,
                             const std::string& language, bool refined);

 private:
  std::deque<std::string> recent_;  // at most kMaxRecentLanguages
  std::int32_t supported_streak_ = 0;
};

}  // namespace captions
