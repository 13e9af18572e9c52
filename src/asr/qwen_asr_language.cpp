/*
 * Translates between language codes and the English language names the speech model works with,
 * using one table for both directions. Input is trimmed and lowercased first, and an unknown code
 * or name gives an empty string.
 */
#include "asr/qwen_asr_language.h"

#include <string_view>

#include "common/script_classes.h"

namespace captions {

namespace {

struct LanguageName {
  std::string_view code;
  std::string_view name;
};

// Names as the model prints them, with the code each name reads back as.
constexpr LanguageName kLanguages[] = {
    {"zh", "Chinese"},     {"yue", "Cantonese"}, {"en", "English"},    {"ja", "Japanese"},
    {"ko", "Korean"},      {"fr", "French"},     {"es", "Spanish"},    {"de", "German"},
    {"pt", "Portuguese"},  {"it", "Italian"},    {"ru", "Russian"},    {"vi", "Vietnamese"},
    {"th", "Thai"},        {"id", "Indonesian"}, {"hi", "Hindi"},      {"ar", "Arabic"},
};

// Folds only the listed regional forms; another one, such as "pt-br", finds no name. The result
// may view the argument, which must outlive it.
std::string_view base_code(std::string_view code) {
  if (code == "zh-cn" || code == "zh-tw" || code == "zh-hans" || code == "zh-hant") return "zh";
  if (code == "en-us" || code == "en-gb") return "en";
  return code;
}

}  // namespace

std::string qwen_asr_language_name(const std::string& code) {
  const std::string normalized = trim_lower(code);
  const std::string_view base = base_code(normalized);
  for (const auto& language : kLanguages) {
    if (language.code == base) return std::string(language.name);
  }
  return {};
}

std::string parse_qwen_asr_reasoning_lang(const std::string& text) {
  std::string s = trim_lower(text);
  constexpr std::string_view kPrefix = "language ";
  if (s.starts_with(kPrefix)) {
    s = trim_whitespace(std::string_view(s).substr(kPrefix.size()));
  }
  // The name ends at a line break or at the "<" of a following tag; without either the whole rest
  // is taken.
  s = trim_whitespace(std::string_view(s).substr(0, s.find_first_of("\n\r<")));
  if (s == "none") return "none";
  for (const auto& language : kLanguages) {
    if (ascii_lower(language.name) == s) return std::string(language.code);
  }
  return {};
}

}  // namespace captions
