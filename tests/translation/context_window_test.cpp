/*
 * Exercises a rolling window of source and translation pairs that is bounded by turn count, bytes,
 * language and age. Turns enter through record_turn, which normalises, adds and trims;
 * prepare_for_utterance then empties the window when the language or the clock no longer fits. The
 * tests read the public turns, total_chars and lang directly, since those three must stay in step.
 * Times are passed in as plain numbers, so nothing here sleeps.
 */
#include "translation/context_window.h"

#include <gtest/gtest.h>

namespace captions {
namespace {

// At most 5 turns, 2 kept when that is exceeded, 2400 bytes of text, and a gap of up to 30000 ms.
TranslationContextWindow pipeline_window() { return TranslationContextWindow(5, 2, 2400, 30000); }

std::vector<std::string> sources(const TranslationContextWindow& window) {
  std::vector<std::string> out;
  for (const ContextTurn& turn : window.turns) out.push_back(turn.source);
  return out;
}

TEST(TranslationContextWindow, FreshWindowMatchesNothing) {
  const TranslationContextWindow window = pipeline_window();
  // The empty code must not match either: a window without turns has an empty lang, so a plain
  // comparison would report a match.
  EXPECT_FALSE(window.matches_target_lang(""));
  EXPECT_FALSE(window.matches_target_lang("en"));
}

TEST(TranslationContextWindow, TurnCountRunsOneToFiveThenBackToTwo) {
  TranslationContextWindow window = pipeline_window();
  // The sixth turn exceeds the maximum of five and cuts the window to the newest two, instead of
  // sliding by one. It then grows again, so the cut comes every fourth turn.
  const std::size_t expected[] = {1, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    window.record_turn("en", "s" + std::to_string(i + 1), "t", 1000 + static_cast<long long>(i));
    ASSERT_EQ(window.turns.size(), expected[i]) << "after turn " << i + 1;
  }
  window.clear();
  for (int i = 1; i <= 6; ++i) window.record_turn("en", "s" + std::to_string(i), "tt", 1);
  EXPECT_EQ(sources(window), (std::vector<std::string>{"s5", "s6"}));
  // Two pairs of two source bytes and two translation bytes: 2 * (2 + 2) = 8.
  EXPECT_EQ(window.total_chars, 8u);  // recomputed after trimming
  window.record_turn("en", "s7", "tt", 1);
  EXPECT_EQ(sources(window), (std::vector<std::string>{"s5", "s6", "s7"}));
}

TEST(TranslationContextWindow, ByteBudgetDropsOldestAndOversizedPairs) {
  // A budget of 10 bytes, reached exactly by the second turn, which must still fit.
  TranslationContextWindow window(5, 2, 10, 0);
  window.record_turn("en", "abc", "de", 1);   // 5 bytes
  window.record_turn("en", "fgh", "ij", 2);   // 10 bytes
  EXPECT_EQ(window.turns.size(), 2u);
  window.record_turn("en", "k", "l", 3);      // 12 > 10: the oldest goes
  EXPECT_EQ(sources(window), (std::vector<std::string>{"fgh", "k"}));
  EXPECT_EQ(window.total_chars, 7u);
  // After trimming, the pair is 11 + 1 = 12 bytes. Dropping older turns cannot help, so the new
  // one goes too and the language is reset with it.
  window.record_turn("en", "  " + std::string(11, 'x'), "y", 4);  // alone exceeds the budget
  EXPECT_TRUE(window.turns.empty());
  EXPECT_EQ(window.total_chars, 0u);
  EXPECT_EQ(window.lang, "");
}

TEST(TranslationContextWindow, LanguageIsNormalisedAndAChangeEmpties) {
  TranslationContextWindow window = pipeline_window();
  window.record_turn("EN ", " hello ", " 你好 ", 1000);
  ASSERT_EQ(window.turns.size(), 1u);
  EXPECT_EQ(window.turns[0].source, "hello");
  EXPECT_EQ(window.turns[0].translation, "你好");
  // The total counts UTF-8 bytes of the trimmed texts: 5 for "hello" and 3 for each of the two
  // Chinese characters.
  EXPECT_EQ(window.total_chars, 5u + 6u);
  EXPECT_TRUE(window.matches_target_lang("en"));
  EXPECT_FALSE(window.matches_target_lang("zh"));

  window.prepare_for_utterance(" En", 2000);
  EXPECT_EQ(window.turns.size(), 1u);
  window.prepare_for_utterance("zh", 2000);
  EXPECT_TRUE(window.turns.empty());
  EXPECT_EQ(window.lang, "");

  window.record_turn("en", "a", "b", 1);
  window.record_turn("ja", "c", "d", 2);  // recording in another language restarts the window
  EXPECT_EQ(sources(window), (std::vector<std::string>{"c"}));
  EXPECT_EQ(window.lang, "ja");
}

TEST(TranslationContextWindow, EmptyTextsAreNotRecorded) {
  TranslationContextWindow window = pipeline_window();
  window.record_turn("en", "a", "b", 1);
  // A pair with a blank side is ignored before its language is looked at; otherwise "zh" would
  // have emptied the "en" window.
  window.record_turn("zh", "source", "   ", 2);
  window.record_turn("zh", "", "x", 3);
  EXPECT_EQ(window.lang, "en");
  EXPECT_EQ(window.turns.size(), 1u);

  TranslationContextWindow disabled(0, 0, 2400, 0);
  disabled.record_turn("en", "a", "b", 1);
  EXPECT_TRUE(disabled.turns.empty());
}

TEST(TranslationContextWindow, PauseAndClockBackRules) {
  struct Case {
    long long now_ms;
    bool kept;
  };
  const Case cases[] = {
      {40000, true},   // exactly 30 s later
      {40001, false},  // more than 30 s
      {8000, true},    // 2 s back is tolerated
      {7999, false},   // more than 2 s back
      {-1, true},      // a negative clock disables both checks
  };
  for (const Case& c : cases) {
    TranslationContextWindow window = pipeline_window();
    window.record_turn("en", "a", "b", 10000);
    // The turn is stamped 10000, so 40000 is a gap of exactly 30000 and 7999 is 2001 ms back.
    window.prepare_for_utterance("en", c.now_ms);
    EXPECT_EQ(!window.turns.empty(), c.kept) << c.now_ms;
  }

  // A gap of 0 turns the age limit off, however late the next utterance comes.
  TranslationContextWindow no_gap(5, 2, 2400, 0);
  no_gap.record_turn("en", "a", "b", 10000);
  no_gap.prepare_for_utterance("en", 10000000);
  EXPECT_EQ(no_gap.turns.size(), 1u);

  TranslationContextWindow unstamped = pipeline_window();
  unstamped.record_turn("en", "a", "b", 0);  // a turn at 0 ms is never judged by time
  unstamped.prepare_for_utterance("en", 10000000);
  EXPECT_EQ(unstamped.turns.size(), 1u);
}

TEST(TranslationContextWindow, KeepTurnsIsCappedByMaxTurns) {
  TranslationContextWindow window(3, 10, 2400, 0);
  // With keep lowered to the maximum of 3, the fourth turn drops only the oldest, and the window
  // slides by one.
  EXPECT_EQ(window.keep_turns, 3u);
  for (int i = 1; i <= 4; ++i) window.record_turn("en", "s" + std::to_string(i), "t", i);
  EXPECT_EQ(sources(window), (std::vector<std::string>{"s2", "s3", "s4"}));
}

}  // namespace
}  // namespace captions
