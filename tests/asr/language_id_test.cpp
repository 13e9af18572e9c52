#include "asr/language_id.h"

#include <gtest/gtest.h>

#include <string>

namespace captions {
namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DetectDominantLanguage, ScriptDecisionOrder) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", "other"},
      {"123 -- 4.5 !?", "other"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "other"},  // emoji only
      {"こんにちは", "ja"},
      // Kana with some kanji: 4 x kana must reach the han count.
      {"今日は良い天気ですね", "ja"},
      {"あい" + repeat("的", 50), "zh"},
      {"あい" + repeat("的", 8), "ja"},
      {"안녕하세요", "ko"},
      {"한국" + repeat("的", 3), "zh"},
      {"Привет, как дела?", "ru"},
      {"Да ok", "ru"},   // 2 Cyrillic against 2 Latin: Cyrillic wins ties
      {"Да okay", "other"},  // 3 Latin letters outweigh it; no stopwords
      {"مرحبا بكم", "ar"},
      {"สวัสดีครับ", "th"},
      {"नमस्ते दुनिया", "hi"},
      {"我们今天开会", "zh"},
      {"佢哋喺度", "yue"},
      {"你好", "zh"},
      // 10 han against 31 Latin letters goes to the Latin scorer; 11 han is Chinese.
      {repeat("中", 10) + " the " + repeat("x", 28), "en"},
      {repeat("中", 11) + " the " + repeat("x", 28), "zh"},
      {"Hello everyone, thank you", "en"},
      {"Bonjour à tous, merci", "fr"},
      {"¿Cómo estás? Muy bien, gracias", "es"},
      {"Vielen Dank für die Einladung", "de"},
      {"Muito obrigado, você está aqui", "pt"},
      {"Buongiorno a tutti, grazie", "it"},
      {"Xin chào, cảm ơn các bạn", "vi"},
      {"Selamat pagi, terima kasih", "id"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_dominant_language(c.text), c.expected) << c.text;
}

TEST(ScoreLatinLanguage, LettersWordsAndTies) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Hello everyone, thank you", "en"},
      {"I'm sure", "en"},                 // contraction 3
      {"I\xE2\x80\x99m sure", "en"},      // typographic apostrophe folds to '
      {"café", "other"},                  // best score 1
      {"the café", "other"},              // en 2 - 2 for the accent, others 1
      {"la", "other"},                    // fr and es tie at 2
      {"l'homme", "fr"},                  // fr 2, it 1
      {"j'ai", "fr"},
      {"dell'anno", "it"},                // it 3, no elision (second byte is not ')
      {"all'inizio", "it"},
      {"qu'il", "fr"},
      {"'la", "other"},                   // leading apostrophe is a separator
      {"STRASSE ß", "de"},
      {"ÄRGER", "de"},                    // uppercase umlaut lowercases
      {"ñ", "es"},
      {"¡", "es"},
      {"Ơ", "vi"},
      {"ẠẢ", "vi"},                       // U+1EA0 range
      {"12 34", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(score_latin_language(c.text), c.expected) << c.text;
}

TEST(ShouldSkipSameLanguage, FoldsTargetCodes) {
  const struct {
    std::string text;
    std::string target;
    bool skip;
  } cases[] = {
      {"我们今天开会", "zh", true},
      {"我们今天开会", "ZH-CN", true},
      {"我们今天开会", "zh-Hans", true},
      {"佢哋喺度", "ZH-CN", false},  // Cantonese is not Mandarin
      {"佢哋喺度", "yue", true},
      {"我们今天开会", "zh-TW", false},  // Traditional target always translated
      {"我们今天开会", "zh-hant", false},
      {"Hello everyone, thank you", "en-GB", true},
      {"Hello everyone, thank you", "EN-us", true},
      {"Hello everyone, thank you", "fr", false},
      {"Bonjour à tous, merci", "FR", true},
      {"Bonjour à tous, merci", " fr", false},  // not trimmed
      {"12345", "other", false},               // undecided text never skipped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_skip_same_language(c.text, c.target), c.skip) << c.text << " / " << c.target;
  }
}

TEST(ShouldSkipSameLanguageWithKnownSource, TrustsCanonicalSource) {
  const struct {
    std::string source;
    std::string target;
    bool skip;
  } cases[] = {
      {"zh-hk", "zh-tw", true},  {"en-au", "en", true},      {"pt-br", "pt-pt", true},
      {" ZH-CN ", "zh", true},   {"yue-HK", "yue", true},    {"zh", "zh-tw", false},
      {"yue", "zh", false},      {"fr", "", false},          {"fr", "  ", false},
      {"ja", "ja", true},        {"de", "fr", false},
  };
  // The text is French: only the codes decide.
  for (const auto& c : cases) {
    EXPECT_EQ(should_skip_same_language_with_known_source("Bonjour à tous, merci", c.source,
                                                          c.target),
              c.skip)
        << c.source << " / " << c.target;
  }
  // An unknown source falls back to identifying the text.
  for (const std::string source : {"", "auto", " AUTO ", "none", "other"}) {
    EXPECT_TRUE(should_skip_same_language_with_known_source("Hello everyone", source, "en"));
    EXPECT_FALSE(should_skip_same_language_with_known_source("Hello everyone", source, "de"));
  }
}

TEST(CanonicalLanguageCode, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"zh", "zh"},      {"zh-hans", "zh"}, {"zh-cn", "zh"},      {"zh-hant", "zh-tw"},
      {"zh-tw", "zh-tw"}, {"zh-hk", "zh-tw"}, {"yue-cn", "yue"},  {"yue-hk", "yue"},
      {"en", "en"},      {"en-in", "en"},   {"english", "english"}, {"zh-sg", "zh"},
      {"pt-br", "pt"},   {"-x", ""},        {"fr", "fr"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonical_language_code(in), out) << in;
}

TEST(IsXasrSupportedLanguage, ExactCodesAnyCase) {
  for (const std::string code : {"zh", "ZH", "zh-TW", "en", "En"}) {
    EXPECT_TRUE(is_xasr_supported_language(code)) << code;
  }
  for (const std::string code : {"zh-cn", "yue", "en-us", " en", "ja", "", "auto"}) {
    EXPECT_FALSE(is_xasr_supported_language(code)) << code;
  }
}

}  // namespace
}  // namespace captions
