#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace captions {

// Han (incl. extension A and compatibility), kana and Hangul: the scripts
// whose code points count one by one instead of as words.
inline bool is_cjk_family(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x3040 && cp <= 0x30FF) ||
         (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0x1100 && cp <= 0x11FF);
}

inline bool is_ascii_alnum(char32_t cp) {
  return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
}

// Running counts of CJK-family code points, ASCII alphanumerics and ASCII
// words. A word starts at an alphanumeric outside a word; an apostrophe or a
// hyphen keeps the current state, anything else ends the word, so "don't"
// and "well-known" are one word each.
struct TextTally {
  std::size_t cjk = 0;
  std::size_t ascii_alnum = 0;
  std::size_t words = 0;
  bool in_word = false;

  void add(char32_t cp) {
    if (is_ascii_alnum(cp)) {
      ++ascii_alnum;
      if (!in_word) ++words;
      in_word = true;
      return;
    }
    if (cp == U'\'' || cp == U'-') return;
    in_word = false;
    if (is_cjk_family(cp)) ++cjk;
  }
};

inline TextTally tally_text(std::string_view s) {
  TextTally tally;
  std::size_t pos = 0;
  while (pos < s.size()) tally.add(utf8_next_code_point(s, pos));
  return tally;
}

}  // namespace captions
