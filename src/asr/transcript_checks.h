#pragma once

#include <string>
#include <vector>

namespace captions {

// Durations are utterance lengths in seconds. Language codes are compared
// after trimming/ASCII lowercasing as each check describes.

// The recogniser read its hotword list back: at least four distinct
// hotwords (longer than 2 bytes, case-insensitive) appear in the text and
// their bytes exceed 0.55 per word code point of the text.
bool is_hotword_dump_hallucination(const std::string& text,
                                   const std::vector<std::string>& hotwords);

// Nothing but punctuation and spaces, or a lone filler ("um", "嗯", ...) in
// an utterance shorter than 0.75 s.
bool is_short_silence_hallucination(const std::string& text, double duration_s);

// Enough text, in a language the streaming recogniser covers, to count as
// evidence of that language.
bool is_substantial_xasr_utterance(const std::string& text, double duration_s,
                                   const std::string& language);

// Enough text, in a language the streaming recogniser does not cover, to
// count as evidence of that language.
bool is_substantial_foreign_utterance(const std::string& text, double duration_s,
                                      const std::string& language);

// The language to force when re-recognising an utterance, or empty for no
// retry.
std::string decide_asr_retry_language(const std::string& source_lang,
                                      const std::string& detected_lang,
                                      const std::string& hint_lang,
                                      const std::string& target_lang, double duration_s);

// A retry forced into `retry_lang` came out in an incompatible script.
bool is_asr_retry_script_conflict(const std::string& retry_lang, const std::string& retry_text);

// Helpers of the checks above.

// The text without controls, spaces and punctuation (ASCII, general,
// CJK and full-width), ASCII letters lowercased.
std::string compact_lower_text(const std::string& text);

// Trimmed, lowercased, with Chinese and English regional variants folded
// to "zh" and "en".
std::string normalize_retry_language(const std::string& code);

// "cjk", "ja", "ko", "ru", "th", "hi", "ar", "latin", or empty.
std::string language_script_family(const std::string& code);

}  // namespace captions
