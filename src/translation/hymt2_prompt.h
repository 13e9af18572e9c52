#pragma once

#include <string>
#include <utility>
#include <vector>

namespace captions {

// True for the Chinese varieties ("zh", "yue", "zh-cn", "zh-tw", "zh-hans",
// "zh-hant"), whose prompt is written in Chinese.
bool hymt2_use_chinese_prompt(const std::string& lang);

// The language name written into the prompt; "English" for unknown codes.
std::string hymt2_target_language_name(const std::string& lang);

// The single user message that asks Hy-MT2 to translate `text` into
// `target_lang`, with the glossary renderings that apply and optional
// background text. Chat-template markers are removed from the glossary
// terms (strip_prompt_markers); a pair left with an empty term is dropped.
std::string build_hymt2_prompt(const std::string& text, const std::string& target_lang,
                               const std::vector<std::pair<std::string, std::string>>& glossary_pairs,
                               const std::string& context);

}  // namespace captions
