#pragma once

#include <cstdint>
#include <string>

namespace captions {

// At a pause inside a sentence, hold a non-CJK draft back so it can be
// joined with what follows, until it is `limit_ms` old.
bool should_hold_draft_at_pause(const std::string& text, std::int64_t age_ms,
                                std::int64_t limit_ms);

// A held draft and the next one, with a space between them unless two
// non-ASCII characters meet (as between two CJK characters).
std::string join_held_draft(const std::string& held, const std::string& draft);

// Whether a draft cut off by an endpoint carries enough words to commit:
// more than one non-ASCII character (CJK punctuation and full-width forms
// excluded) or more than three ASCII letters and digits.
bool is_substantial_draft(const std::string& draft);

}  // namespace captions
