#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/script_classes.h"

namespace captions {

// Code points of a text with the byte offset of each (see utf8_code_points).
using CodePoints = std::vector<std::pair<char32_t, std::size_t>>;

// . ! ? and their ideographic / full-width forms.
bool is_sentence_end(char32_t cp);
// , ; and the full-width comma, semicolon and ideographic comma.
bool is_clause_mark(char32_t cp);
// Space, tab, line feed, carriage return.
bool is_blank(char32_t cp);
// Blanks and the punctuation that may sit between two sentences or clauses.
bool is_separator(char32_t cp);
// Closing quotes and brackets that may follow a sentence end.
bool is_closer(char32_t cp);

// Whether the full stop at index k ends an abbreviation: a single capital
// initial or one of mr, ms, dr, st, jr, sr, mt, vs, no, mrs, prof.
bool is_abbreviation(const CodePoints& cps, std::size_t k);

// The text from its first code point that is not a separator, trimmed;
// empty when only separators remain.
std::string strip_leading_separators(std::string_view text);

// CJK, alphanumeric and word counts of the code points from index `from`.
TextTally tally_code_points(const CodePoints& cps, std::size_t from = 0);

// Index of the last code point that is not a closer, or cps.size() when
// there is none.
std::size_t last_non_closer(const CodePoints& cps);

}  // namespace captions
