/*
 * Classifies single code points and answers small questions about runs of them, for code that
 * cuts, strips and measures drafts. The predicates compare against fixed sets. The helpers built
 * on them walk decoded code points or, when stripping, the raw UTF-8 text.
 */
#include "text/draft_chars.h"

#include <algorithm>

#include "common/script_classes.h"
#include "common/utf8.h"

namespace captions {

bool is_sentence_end(char32_t cp) {
  return cp == U'.' || cp == U'!' || cp == U'?' || cp == 0x3002 || cp == 0xFF01 || cp == 0xFF1F;
}

bool is_clause_mark(char32_t cp) {
  return cp == U',' || cp == U';' || cp == 0xFF0C || cp == 0xFF1B || cp == 0x3001;
}

bool is_blank(char32_t cp) { return cp == U' ' || cp == U'\t' || cp == U'\n' || cp == U'\r'; }

// Wider than sentence ends and clause marks together: colons and the ellipsis U+2026 are skipped
// here but are not cut marks.
bool is_separator(char32_t cp) {
  switch (cp) {
    case U'!': case U',': case U'.': case U':': case U';': case U'?':
    case 0xFF01: case 0xFF0C: case 0xFF1A: case 0xFF1B: case 0xFF1F:
    case 0x3001: case 0x3002: case 0x2026:
      return true;
    default:
      return is_blank(cp);
  }
}

bool is_closer(char32_t cp) {
  return cp == U'"' || cp == U'\'' || cp == U')' || cp == 0x2019 || cp == 0x201D ||
         cp == 0x300D || cp == 0xFF09;
}

bool is_abbreviation(const CodePoints& cps, std::size_t k) {
  std::size_t begin = std::min(k, cps.size());
  while (begin > 0 && is_ascii_alnum(cps[begin - 1].first)) --begin;
  const std::size_t length = std::min(k, cps.size()) - begin;
  if (length == 0) return false;
  // The stop in "J. Smith" counts, but one after a lone digit or lowercase letter does not.
  if (length == 1) return cps[begin].first >= U'A' && cps[begin].first <= U'Z';
  // The longest title has four letters, so longer runs need no lookup.
  if (length > 4) return false;
  std::string run;
  for (std::size_t i = begin; i < begin + length; ++i) {
    run.push_back(static_cast<char>(cps[i].first));
  }
  run = ascii_lower(run);
  static constexpr std::string_view kTitles[] = {"mr", "ms", "dr", "st", "jr", "sr",
                                                 "mt", "vs", "no", "mrs", "prof"};
  return std::find(std::begin(kTitles), std::end(kTitles), run) != std::end(kTitles);
}

std::string strip_leading_separators(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // Decoding advances next while pos stays put, so the first non-separator is kept.
    if (!is_separator(utf8_next_code_point(text, next))) return trim_whitespace(text.substr(pos));
    pos = next;
  }
  return {};
}

TextTally tally_code_points(const CodePoints& cps, std::size_t from) {
  TextTally tally;
  for (std::size_t i = from; i < cps.size(); ++i) tally.add(cps[i].first);
  return tally;
}

// cps.size() is never a valid index, so it can stand for both empty input and closers alone.
std::size_t last_non_closer(const CodePoints& cps) {
  for (std::size_t i = cps.size(); i > 0; --i) {
    if (!is_closer(cps[i - 1].first)) return i - 1;
  }
  return cps.size();
}

}  // namespace captions
