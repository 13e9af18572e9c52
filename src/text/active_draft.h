#pragma once

#include <string>

namespace captions {

struct ActiveDraft {
  std::string text;
  // The committed prefix still applies to the streaming text (it was found
  // at its start, exactly or mostly); false means the whole text is draft.
  bool prefix_matched = false;
};

// The part of the streaming recogniser's text after what was already
// committed. Unless `keep_sentence_tail` is set, words that finish the
// sentence the committed prefix left open are dropped with it.
ActiveDraft extract_active_draft(const std::string& text, const std::string& committed_prefix,
                                 bool keep_sentence_tail);

}  // namespace captions
