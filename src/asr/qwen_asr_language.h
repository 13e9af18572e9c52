#pragma once

#include <string>

namespace captions {

// The English name Qwen3-ASR uses for a language code ("zh-Hant" ->
// "Chinese", "yue" -> "Cantonese"), or empty when the model does not know
// the language. The code is trimmed and folded to lowercase first.
std::string qwen_asr_language_name(const std::string& code);

// The language code in the reasoning text of the high-accuracy model
// ("language Japanese<asr_text>..." -> "ja"); "none" when it reports no
// language, empty when the name is not one it should produce.
std::string parse_qwen_asr_reasoning_lang(const std::string& text);

}  // namespace captions
