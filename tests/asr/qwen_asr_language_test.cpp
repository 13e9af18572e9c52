/*
 * Checks two tables that run in opposite directions: language codes to the English names used with
 * Qwen3-ASR, and the language line of a model reply back to a code. Both functions answer an
 * unknown input with an empty string, so each table mixes matches with near misses that must stay
 * empty.
 */
#include "asr/qwen_asr_language.h"

#include <gtest/gtest.h>

#include <string>

namespace captions {
namespace {

// Case and surrounding blanks are removed first, so " zh-HANT \t" is looked up as "zh-hant".
// Region variants match only as listed: "en-gb" gives English, while "en-au" and "zh-hk" give an
// empty name instead of falling back to "en" or "zh".
TEST(QwenAsrLanguageName, NormalisesAndMaps) {
  const std::pair<std::string, std::string> cases[] = {
      {" zh-HANT \t", "Chinese"}, {"zh", "Chinese"},     {"ZH-CN", "Chinese"},
      {"zh-tw", "Chinese"},       {"zh-Hans", "Chinese"}, {"yue", "Cantonese"},
      {"EN-gb", "English"},       {"en-us", "English"},   {"ja", "Japanese"},
      {"ko", "Korean"},           {"fr", "French"},       {"es", "Spanish"},
      {"de", "German"},           {"pt", "Portuguese"},   {"it", "Italian"},
      {"ru", "Russian"},          {"vi", "Vietnamese"},   {"th", "Thai"},
      {"id", "Indonesian"},       {"hi", "Hindi"},        {"ar", "Arabic"},
      {"zh-hk", ""},              {"en-au", ""},          {"yue-hk", ""},
      {"nl", ""},                 {"", ""},               {"auto", ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(qwen_asr_language_name(code), name) << code;
}

// The name ends at the <asr_text> marker or at a line break, and the "language " prefix is
// optional. "none" is a real answer, distinct from the empty result for a name outside the table
// such as "Klingon".
TEST(ParseQwenAsrReasoningLang, ReadsTheReportedLanguage) {
  const std::pair<std::string, std::string> cases[] = {
      {"language JaPaNeSe<asr_text>", "ja"},
      {"  LANGUAGE   Chinese  <asr_text>你好", "zh"},
      {"language None", "none"},
      {"english\nand more text", "en"},
      {"cantonese\r\n", "yue"},
      {"language Klingon", ""},
      {"language", ""},  // no space: not the prefix, and not a name
      {"languageenglish", ""},
      {"", ""},
      {"<asr_text>hello", ""},
      {"Arabic", "ar"},
      {"language\tgerman", ""},  // the prefix needs a space
  };
  for (const auto& [text, code] : cases) {
    EXPECT_EQ(parse_qwen_asr_reasoning_lang(text), code) << text;
  }
}

}  // namespace
}  // namespace captions
