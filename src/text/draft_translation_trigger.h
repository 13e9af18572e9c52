#pragma once

#include <cstdint>
#include <string>

namespace captions {

// Whether the current draft should be translated again as a preview: it is
// not already in the target language, is long enough (or the speaker
// paused), is not the last translated text or a beginning of it, and has
// grown enough for the time since the last draft translation.
bool should_trigger_draft_translation(const std::string& draft,
                                      const std::string& last_translated,
                                      std::int64_t since_last_ms, const std::string& target_lang,
                                      bool endpoint);

}  // namespace captions
