#pragma once

#include <string>

namespace captions {

// Rule-based language of one text: "ja", "ko", "ru", "ar", "th", "hi", "zh",
// "yue", "en", "fr", "es", "de", "pt", "it", "vi", "id", or "other" when the
// text gives no clear answer.
std::string detect_dominant_language(const std::string& text);

// Whether the text is already in the target language, so translating it
// would be wasted. A Traditional Chinese target is always translated.
bool should_skip_same_language(const std::string& text, const std::string& target_lang);

// As above, but a known source language (not empty, "auto", "none" or
// "other") is trusted and compared with the target without looking at the text.
bool should_skip_same_language_with_known_source(const std::string& text,
                                                 const std::string& source_lang,
                                                 const std::string& target_lang);

// The streaming recogniser covers exactly "zh", "zh-tw" and "en" (any case).
bool is_xasr_supported_language(const std::string& code);

// Helpers of the identifier, exposed for the other speech rules and tests.

// Latin-script scorer: letter marks and stopwords over "en", "fr", "es",
// "de", "pt", "it", "vi", "id"; "other" when the best score is below 2 or tied.
std::string score_latin_language(const std::string& text);

// Folds a trimmed, lowercased code to the language it names: zh variants,
// Traditional Chinese variants, Cantonese variants, any English region, and
// otherwise the part before the first "-".
std::string canonical_language_code(const std::string& code);

}  // namespace captions
