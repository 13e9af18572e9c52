#pragma once

#include <cstddef>
#include <string>

namespace captions {

// Where a running draft may be cut: the first `n` bytes become an
// utterance, the rest stays draft. 0 means no cut. Offsets always fall on
// code-point boundaries.

// The last sentence end followed by more text whose prefix is long enough
// (8 words or 12 CJK characters); with `allow_clause_commit`, failing that,
// the last such clause mark when little text (under 4 words and 5 CJK
// characters) follows it.
std::size_t find_draft_commit_point(const std::string& text, bool allow_clause_commit);

// For a draft that ran too long without a usable mark: leaves at most 4
// CJK characters and 3 words as draft, never cutting inside a word.
std::size_t find_forced_commit_point(const std::string& text);

// The draft ends with a complete sentence (closing quotes and brackets
// aside) and holds at least 2 words or 2 CJK characters.
bool draft_ends_sentence(const std::string& text);

}  // namespace captions
