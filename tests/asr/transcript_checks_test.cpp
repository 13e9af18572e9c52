/*
 * Pins the rules that judge a recognition result: whether its text is noise or a recited hotword
 * list, whether it is substantial enough, and whether the audio deserves another pass in a
 * different language. The tests share no state, and most are tables of inputs with the expected
 * answer. Many rows sit just on either side of a limit, so moving a threshold means changing both.
 * Non-ASCII text is often written as UTF-8 byte escapes, which matters where a rule weighs bytes
 * against characters.
 */
#include "asr/transcript_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace captions {
namespace {

// Only punctuation, spaces and the byte order mark go, and lower-casing is shown for ASCII letters
// alone: full-width digits and letters pass through unchanged. Broken UTF-8 must also survive, so
// a stray 0xFF or a cut-off sequence comes out as it went in.
TEST(CompactLowerText, DropsPunctuationAndSpaceKeepsTheRest) {
  // Some literals are split in two because a hex escape takes in every hex digit after it: without
  // the split, "\xA6" followed by "b" would be read as one longer escape.
  const std::pair<std::string, std::string> cases[] = {
      {"Hello, World!", "helloworld"},
      {"\xE3\x80\x82", ""},                          // 。
      {"\xE3\x80\x8C\xE5\x97\xAF\xE3\x80\x8D", "\xE5\x97\xAF"},  // 「嗯」
      {"a\xE2\x80\xA6" "b\xE2\x80\x94" "c", "abc"},  // … and em dash
      {"\xEF\xBB\xBFx", "x"},                        // BOM
      {"\xEF\xBC\x81\xEF\xBC\x9F", ""},              // ！？
      {"\xEF\xBC\x91\xEF\xBC\xA1", "\xEF\xBC\x91\xEF\xBC\xA1"},  // full-width 1 A stay
      {"1.5\x7F", "15\x7F"},
      {"\xFF" "A", "\xFF" "a"},  // a malformed byte is kept as it was
      {"\xE4\xBD", "\xE4\xBD"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(compact_lower_text(in), out) << in;
}

// Text is compacted first. If nothing remains, the result is true whatever the duration; otherwise
// the whole remainder must equal a filler entry and the audio must be short. "Um." passes at 0.5 s
// and fails at 0.75 s, while "ok" fails at 0.5 s because it is no filler.
TEST(IsShortSilenceHallucination, EmptyOrFillerWhenShort) {
  const struct {
    std::string text;
    double duration;
    bool expected;
  } cases[] = {
      {"\xE3\x80\x82", 30.0, true},  // nothing left at any duration
      {"  ...  ", 5.0, true},
      {"", 0.0, true},
      {"Um.", 0.5, true},
      {"Um.", 0.75, false},
      {"HMM!", 0.1, true},
      {"\xE5\x97\xAF\xE5\x97\xAF", 0.5, true},               // 嗯嗯
      {"\xE5\x97\xAF\xE5\x97\xAF\xE5\x97\xAF", 0.5, false},  // 嗯嗯嗯 is no entry
      {"\xE3\x81\x86\xE3\x82\x93\xE3\x80\x82", 0.3, true},   // うん。
      {"ok", 0.5, false},
      {"u h", 0.5, true},  // spaces vanish before the lookup
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_short_silence_hallucination(c.text, c.duration), c.expected)
        << c.text << " @ " << c.duration;
  }
}

// Two conditions must hold together: at least four distinct hotwords found, and their bytes making
// up a large share of the text's word characters. In the CJK case four hotwords weigh 4 x 6 = 24
// bytes against 19 characters, a ratio of about 1.26; counted in characters it would be only 8 /
// 19, about 0.42.
TEST(IsHotwordDumpHallucination, NeedsFourDistinctLongMatchesAndHighRatio) {
  const std::vector<std::string> four = {"Alpha", "Bravo", "Charlie", "Delta"};
  EXPECT_TRUE(is_hotword_dump_hallucination("alpha BRAVO, charlie; delta.", four));
  // The whole text is hotwords here, so the ratio is high, but three matches are one too few.
  EXPECT_FALSE(is_hotword_dump_hallucination("Alpha Bravo Charlie", four));
  EXPECT_FALSE(is_hotword_dump_hallucination("", four));
  EXPECT_FALSE(is_hotword_dump_hallucination("Alpha Bravo Charlie Delta", {}));
  // The same hotword twice or in two letter cases counts once.
  EXPECT_FALSE(is_hotword_dump_hallucination("Alpha Bravo Charlie",
                                             {"Alpha", "ALPHA", "alpha", "Bravo", "Charlie"}));
  // Hotwords of two bytes or fewer never count.
  EXPECT_FALSE(is_hotword_dump_hallucination("AI ML UX Alpha Bravo Charlie",
                                             {"AI", "ML", "UX", "Alpha", "Bravo", "Charlie"}));
  // Matches drowned in ordinary speech: 22 hotword bytes over 60 word characters.
  EXPECT_FALSE(is_hotword_dump_hallucination(
      "so we talked with Alpha and Bravo then Charlie and Delta about the plan for next quarter",
      four));
  // Bytes against code points: four two-character CJK hotwords weigh 6 each.
  EXPECT_TRUE(is_hotword_dump_hallucination(
      "\xE5\xBC\xA0\xE4\xB8\x89\xE6\x9D\x8E\xE5\x9B\x9B\xE7\x8E\x8B\xE4\xBA\x94\xE8\xB5\xB5\xE5"
      "\x85\xAD\xE5\x92\x8C\xE6\x88\x91\xE4\xBB\xAC\xE4\xB8\x80\xE8\xB5\xB7\xE5\xBC\x80\xE4\xBC"
      "\x9A\xE8\xAE\xA8\xE8\xAE\xBA\xE8\xAE\xA1\xE5\x88\x92",  // 张三李四王五赵六和我们一起开会讨论计划
      {"\xE5\xBC\xA0\xE4\xB8\x89", "\xE6\x9D\x8E\xE5\x9B\x9B", "\xE7\x8E\x8B\xE4\xBA\x94",
       "\xE8\xB5\xB5\xE5\x85\xAD"}));
  // Matches without any word character in the text must not divide by zero.
  EXPECT_FALSE(is_hotword_dump_hallucination("??? !!! ### $$$", {"???", "!!!", "###", "$$$"}));
}

// The duration limit is inclusive: six Chinese characters pass at 1.2 s and fail at 1.19 s.
// Language codes ignore case but must match exactly, which is why "zh-cn" is refused even with
// enough text and time. For English, 12 alphanumerics are enough in a single word, whereas "hello
// world" has 10 in two words and fails.
TEST(IsSubstantialXasrUtterance, CountsByLanguage) {
  const std::string six_han = "\xE6\x88\x91\xE4\xBB\xAC\xE4\xBB\x8A\xE5\xA4\xA9\xE5\xBC\x80\xE4\xBC\x9A";
  // Each of these characters takes 3 UTF-8 bytes, so 15 bytes are exactly five characters and no
  // sequence is cut.
  const std::string five_han = six_han.substr(0, 15);
  const struct {
    std::string text;
    double duration;
    std::string lang;
    bool expected;
  } cases[] = {
      {six_han, 1.2, "zh", true},
      {six_han, 1.2, "ZH", true},
      {five_han, 2.0, "zh", false},
      {six_han, 2.0, "zh-cn", false},  // not covered by the streaming recogniser
      {six_han, 1.19, "zh", false},
      {"hello there friend", 2.0, "zh-tw", false},  // CJK rule for zh-tw
      {"well-known rock'n'roll band", 2.0, "en", true},
      {"hello world", 2.0, "en", false},
      {"abcdefghijkl", 2.0, "EN", true},  // 12 alphanumerics
      {"abcdefghijk", 2.0, "en", false},
      {six_han + " ok", 2.0, "en", false},  // CJK does not count for English
      {"one two three", 2.0, "en-us", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_substantial_xasr_utterance(c.text, c.duration, c.lang), c.expected)
        << c.text << " @ " << c.duration << " " << c.lang;
  }
}

// English, Chinese and the undecided codes are never foreign, and the code is trimmed and
// lower-cased before that check. The limits are inclusive: 0.4 s passes and 0.39 s fails.
// Punctuation does not count towards the text, so "ok" has enough with two characters and "o." has
// only one.
TEST(IsSubstantialForeignUtterance, NeedsForeignCodeDurationAndText) {
  const struct {
    std::string text;
    double duration;
    std::string lang;
    bool expected;
  } cases[] = {
      {"ok", 0.5, "fr", true},     {"ok", 0.5, " FR ", true}, {"ok", 0.5, "auto", false},
      {"ok", 0.5, "none", false},  {"ok", 0.5, "other", false}, {"ok", 0.5, "", false},
      {"ok", 0.5, "en", false},    {"ok", 0.5, " ZH ", false},  {"ok", 0.39, "fr", false},
      {"o.", 0.5, "fr", false},    {"\xE3\x81\x82\xE3\x81\x84", 0.4, "ja", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_substantial_foreign_utterance(c.text, c.duration, c.lang), c.expected)
        << c.text << " @ " << c.duration << " " << c.lang;
  }
}

// "zh" and "yue" share a family, while Japanese and Korean each have their own. An empty family
// means the code is not known, which includes region variants such as "yue-hk".
TEST(LanguageScriptFamily, NormalisesFirst) {
  const std::pair<std::string, std::string> cases[] = {
      {" ZH-Hant ", "cjk"}, {"yue", "cjk"},   {"yue-hk", ""}, {"zh-hk", ""},   {"ja", "ja"},
      {"ko", "ko"},         {"ru", "ru"},     {"th", "th"},   {"hi", "hi"},    {"ar", "ar"},
      {"EN-GB", "latin"},   {"id", "latin"},  {"vi", "latin"}, {"nl", ""},     {"", ""},
  };
  for (const auto& [code, family] : cases) EXPECT_EQ(language_script_family(code), family) << code;
}

// A fixed source language is retried whenever another one was detected, unless detection said
// "none" or the model has no name for the source. With an automatic source the hint takes its
// place, but a detected language is sometimes kept: English stands from 1.2 s, and Chinese that is
// also the target from 1.5 s. Below those limits the hint wins, so zh with hint fr gives "fr" at
// 1.4 s.
TEST(DecideAsrRetryLanguage, DecisionTable) {
  const struct {
    // The strings follow the argument order of decide_asr_retry_language. `expected` is the folded
    // code to retry in, so "zh-cn" becomes "zh"; empty means no retry.
    std::string source, detected, hint, target;
    double duration;
    std::string expected;
  } cases[] = {
      // Fixed source language.
      {"ja", "zh", "", "en", 3.0, "ja"},
      {"ZH-CN", "zh", "", "en", 3.0, ""},  // same language after folding
      {"zh-cn", "en", "", "en", 3.0, "zh"},
      {"nl", "zh", "", "en", 3.0, ""},     // Qwen3-ASR has no name for it
      {"ja", "none", "", "en", 3.0, ""},
      // Automatic source: the hint decides.
      {"auto", "en", "fr", "de", 1.2, ""},  // English is not overridden
      {"auto", "en", "fr", "de", 1.19, "fr"},
      {"auto", "zh", "fr", "zh", 1.4, "fr"},
      {"auto", "zh", "fr", "zh", 1.5, ""},
      {"", "ko", "ja", "en", 3.0, "ja"},
      {"AUTO", "ja", "ja", "en", 3.0, ""},
      {"auto", "ko", "ja", "ko", 3.0, ""},  // detected is the target
      {"auto", "other", "ja", "en", 3.0, ""},
      {"auto", "", "ja", "en", 3.0, ""},
      {"auto", "zh", "zh-TW", "en", 0.5, ""},  // hint covered by the streaming recogniser
      {"auto", "zh", "nl", "en", 0.5, ""},
      {"auto", "zh", "other", "en", 0.5, ""},
      {"auto", "zh", "", "en", 0.5, ""},
      {"auto", "none", "ja", "en", 0.5, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_asr_retry_language(c.source, c.detected, c.hint, c.target, c.duration),
              c.expected)
        << c.source << "|" << c.detected << "|" << c.hint << "|" << c.target << "|" << c.duration;
  }
}

// A conflict needs positive evidence of a wrong script, such as kana for Korean or Cyrillic for
// English. Han-only text is acceptable for Japanese, and Latin text for Chinese. Undecided text
// such as "12345" never conflicts, nor does "nl", for which language_script_family returns an
// empty family.
TEST(IsAsrRetryScriptConflict, OnlyIncompatibleScripts) {
  const struct {
    std::string lang, text;
    bool expected;
  } cases[] = {
      {"ja", "\xE6\x88\x91\xE4\xBB\xAC\xE4\xBB\x8A\xE5\xA4\xA9", false},  // kanji-only Japanese
      {"zh", "Hello everyone, thank you", false},
      {"ko", "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF", true},  // kana
      {"zh-TW", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},       // Cyrillic
      {"en", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
      {"yue", "\xE6\x88\x91\xE4\xBB\xAC", false},
      {"ru", "12345", false},
      {"nl", "\xE3\x81\x93\xE3\x82\x93", false},
      {"fr", "xyz qwv", false},  // undecided Latin text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_asr_retry_script_conflict(c.lang, c.text), c.expected) << c.lang << " " << c.text;
  }
}

}  // namespace
}  // namespace captions
