/*
 * Assembles one user message in a fixed order: optional background block, optional glossary block,
 * opening, language name, closing, then the text. build_hymt2_prompt picks one of two wording sets
 * by target language and cleans the glossary terms first, so the pairs that remain decide whether
 * the glossary block appears. Codes pass through normalize_language_code before they are compared,
 * so the codes listed here must be lowercase to match. The functions share only constant tables.
 */
#include "translation/hymt2_prompt.h"

#include <array>
#include <string_view>

#include "common/prompt_markers.h"
#include "common/utf8.h"
#include "translation/language_code.h"

namespace captions {
namespace {

struct LanguageName {
  std::string_view code;
  std::string_view name;
};

// The size must equal the number of entries: unused slots would hold empty views, and an empty
// code would then match one and yield an empty name instead of "English".
constexpr std::array<LanguageName, 22> kLanguageNames = {{
    {"zh", "简体中文"},    {"zh-cn", "简体中文"}, {"zh-hans", "简体中文"},
    {"zh-tw", "繁体中文"}, {"zh-hant", "繁体中文"}, {"yue", "粤语"},
    {"en", "English"},     {"en-us", "English"},   {"en-gb", "English"},
    {"ja", "Japanese"},    {"ko", "Korean"},       {"fr", "French"},
    {"es", "Spanish"},     {"de", "German"},       {"pt", "Portuguese"},
    {"it", "Italian"},     {"ru", "Russian"},      {"vi", "Vietnamese"},
    {"id", "Indonesian"},  {"hi", "Hindi"},        {"th", "Thai"},
    {"ar", "Arabic"},
}};

// The fixed wordings the model was tuned with, one set per prompt language.
struct PromptWording {
  std::string_view background_heading;
  std::string_view glossary_heading;
  std::string_view glossary_joiner;
  std::string_view opening_with_background;
  std::string_view closing_with_background;
  std::string_view opening;
  std::string_view closing;
  std::string_view closing_with_glossary;
};

// Values are matched to the fields by position, so a new field needs its text at the same place in
// both wording sets.
constexpr PromptWording kChinese = {
    "【背景信息】\n",
    "参考下面的翻译：\n",
    " 翻译成 ",
    "请结合背景信息将以下文本翻译为",
    "，注意只需要输出翻译后的结果，不要额外解释：\n\n【待翻译文本】\n",
    "将以下文本翻译为",
    "，注意只需要输出翻译后的结果，不要额外解释：\n\n",
    "，注意只需要输出翻译后的结果，不要额外解释：\n\n",
};

constexpr PromptWording kEnglish = {
    "[Background Information]\n",
    "Reference the following translations:\n",
    " translates to ",
    "Please translate the following text into ",
    ", taking the provided background information into consideration. Note that you should only "
    "output the translated result without any additional explanation:\n\n[Source Text]\n",
    "Translate the following text into ",
    ". Note that you should only output the translated result without any additional "
    "explanation:\n\n",
    ". Note that you must ONLY output the translated result without any additional "
    "explanation:\n\n",
};

using TermPairs = std::vector<std::pair<std::string, std::string>>;

// Tells a term that stripping emptied from one that was blank already: a term that comes back
// unchanged returns false, so its pair stays.
bool emptied_by_stripping(const std::string& term, const std::string& stripped) {
  return stripped != term && trim_whitespace(stripped).empty();
}

// Glossary terms come from the host: none may carry a chat-template marker
// into the request. A pair whose term held nothing else is left out.
TermPairs without_prompt_markers(const TermPairs& pairs) {
  TermPairs kept;
  for (const auto& [source, target] : pairs) {
    std::string clean_source = strip_prompt_markers(source);
    std::string clean_target = strip_prompt_markers(target);
    if (emptied_by_stripping(source, clean_source) || emptied_by_stripping(target, clean_target)) {
      continue;
    }
    kept.emplace_back(std::move(clean_source), std::move(clean_target));
  }
  return kept;
}

}  // namespace

bool hymt2_use_chinese_prompt(const std::string& lang) {
  const std::string code = normalize_language_code(lang);
  return code == "zh" || code == "yue" || code == "zh-cn" || code == "zh-tw" ||
         code == "zh-hans" || code == "zh-hant";
}

std::string hymt2_target_language_name(const std::string& lang) {
  const std::string code = normalize_language_code(lang);
  // Only whole codes match. "fr-ca" is not cut down to "fr"; it falls through to "English", while
  // "en-gb" works because it has its own entry.
  for (const LanguageName& entry : kLanguageNames) {
    if (entry.code == code) return std::string(entry.name);
  }
  return "English";
}

std::string build_hymt2_prompt(const std::string& text, const std::string& target_lang,
                               const TermPairs& pairs, const std::string& context) {
  const PromptWording& w = hymt2_use_chinese_prompt(target_lang) ? kChinese : kEnglish;
  const std::string background = trim_whitespace(context);
  // Cleaned before the emptiness checks below, so a glossary whose pairs are all dropped leaves
  // neither a heading nor the glossary closing.
  const TermPairs glossary_pairs = without_prompt_markers(pairs);

  std::string prompt;
  if (!background.empty()) {
    prompt.append(w.background_heading).append(background).append("\n\n");
  }
  if (!glossary_pairs.empty()) {
    prompt.append(w.glossary_heading);
    for (const auto& [source, target] : glossary_pairs) {
      prompt.append(source).append(w.glossary_joiner).append(target).append("\n");
    }
  }
  if (!background.empty()) {
    prompt.append(w.opening_with_background);
  } else {
    prompt.append(w.opening);
  }
  prompt.append(hymt2_target_language_name(target_lang));
  if (!background.empty()) {
    prompt.append(w.closing_with_background);
  } else {
    // Background takes precedence over the glossary here: with both present the glossary block is
    // still written, but the message ends with closing_with_background.
    prompt.append(glossary_pairs.empty() ? w.closing : w.closing_with_glossary);
  }
  prompt.append(text);
  return prompt;
}

}  // namespace captions
