/*
 * Finds byte offsets at which a running draft can be split, and tells whether a draft ends a
 * sentence. The text is decoded into code points paired with byte offsets, and the two cut
 * functions decide by index and return an offset. The regular cut scans forward and keeps the
 * latest mark that qualifies. The forced cut counts back from the end and needs no sentence or
 * clause mark.
 */
#include "text/commit_points.h"

#include "common/script_classes.h"
#include "common/utf8.h"
#include "text/draft_chars.h"

namespace captions {

namespace {

constexpr std::size_t kMinCommitCjk = 12;
constexpr std::size_t kMinCommitWords = 8;
constexpr std::size_t kShortTailWords = 4;
constexpr std::size_t kShortTailCjk = 5;
constexpr std::size_t kForcedTailCjk = 5;
constexpr std::size_t kForcedTailWords = 4;

bool is_ascii_lower(char32_t cp) { return cp >= U'a' && cp <= U'z'; }

// A sentence end or clause mark at index i may cut when real text follows
// it; a full stop additionally needs a blank after it, no lowercase word
// next and no abbreviation before it (3.14, e.g. this, Dr. Smith).
bool is_cut_candidate(const CodePoints& cps, std::size_t i) {
  std::size_t k = i + 1;
  while (k < cps.size() && is_blank(cps[k].first)) ++k;
  // In a run such as "?!" only the last mark can cut, because the earlier one is followed by a
  // separator.
  if (k == cps.size() || is_separator(cps[k].first)) return false;
  if (cps[i].first != U'.') return true;
  return k > i + 1 && !is_ascii_lower(cps[k].first) && !is_abbreviation(cps, i);
}

// In the forced cut, an apostrophe may begin a word and a hyphen splits one.
bool is_forced_word_char(char32_t cp) {
  return is_ascii_alnum(cp) || cp == U'\'';
}

}  // namespace

std::size_t find_draft_commit_point(const std::string& text, bool allow_clause_commit) {
  const CodePoints cps = utf8_code_points(text);
  if (cps.empty()) return 0;
  std::size_t sentence_cut = 0;
  std::size_t clause_index = 0;
  TextTally prefix;
  // Stopping before the last code point keeps cps[i + 1] valid below.
  for (std::size_t i = 0; i + 1 < cps.size(); ++i) {
    const char32_t cp = cps[i].first;
    prefix.add(cp);
    const bool sentence_end = is_sentence_end(cp);
    if (!sentence_end && !is_clause_mark(cp)) continue;
    if (!is_cut_candidate(cps, i)) continue;
    if (prefix.cjk < kMinCommitCjk && prefix.words < kMinCommitWords) continue;
    if (sentence_end) {
      // A later mark overwrites an earlier one, so the longest prefix wins. Blanks after the mark
      // stay with the draft.
      sentence_cut = cps[i + 1].second;
    } else {
      clause_index = i + 1;
    }
  }
  // A sentence end wins even when a qualifying clause mark comes after it.
  if (sentence_cut > 0) return sentence_cut;
  if (!allow_clause_commit || clause_index == 0) return 0;
  const TextTally tail = tally_code_points(cps, clause_index);
  const bool short_tail = tail.words < kShortTailWords && tail.cjk < kShortTailCjk;
  return short_tail ? cps[clause_index].second : 0;
}

std::size_t find_forced_commit_point(const std::string& text) {
  const CodePoints cps = utf8_code_points(text);
  std::size_t cjk = 0;
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = cps.size(); i-- > 0;) {
    const char32_t cp = cps[i].first;
    if (is_forced_word_char(cp)) {
      // Going backwards, a word is counted at its last character. For "one two three four five"
      // the count reaches 4 at the final letter of "two", so the cut is at byte 7 and " three four
      // five" stays.
      if (!in_word) ++words;
      in_word = true;
    } else {
      in_word = false;
      if (is_cjk_family(cp)) ++cjk;
    }
    if (cjk >= kForcedTailCjk || words >= kForcedTailWords) {
      return i + 1 < cps.size() ? cps[i + 1].second : text.size();
    }
  }
  return 0;
}

bool draft_ends_sentence(const std::string& text) {
  const std::string t = trim_whitespace(text);
  if (t.empty()) return false;
  const CodePoints cps = utf8_code_points(t);
  const TextTally tally = tally_code_points(cps);
  if (tally.cjk < 2 && tally.words < 2) return false;
  const std::size_t last = last_non_closer(cps);
  if (last == cps.size()) return false;
  switch (cps[last].first) {
    case U'!': case U'?': case 0xFF01: case 0xFF1F: case 0x3002:
      return true;
    case U'.':
      // "Ask Dr." is therefore still open.
      return !is_abbreviation(cps, last);
    default:
      return false;
  }
}

}  // namespace captions
