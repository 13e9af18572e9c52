/*
 * Tables of inputs pin three text rules for drafts: whether an unfinished sentence is held at a
 * pause, how a held piece is joined to the draft that follows, and whether a draft holds enough to
 * count. The tests share no state, so a row can be added to one without touching the others.
 */
#include "text/pause_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace captions {
namespace {

TEST(ShouldHoldDraftAtPause, HoldsOnlyOpenSentencesWithinTheLimit) {
  const struct {
    std::string text;
    std::int64_t age_ms;
    bool expected;
  } cases[] = {
      {"and then we", 5000, true},
      {"and then we went.", 5000, false},
      {"he said \"wait", 5000, true},
      {"he said \"wait!\"", 5000, false},
      {"and then we", 20000, false},
      {"and then we", 25000, false},
      {"and then we", 19999, true},
      {"we saw 的 there", 5000, false},
      {"ask Dr.", 5000, false},  // no abbreviation test here
      {"x", 0, true},             // no minimum length
      {"  \t ", 0, false},
      {"\")'", 0, false},
      {"wait\xEF\xBC\x81", 0, false},  // full-width !
  };
  // The limit passed here is 20000 ms and is exclusive: 19999 still holds, 20000 does not. The row
  // ending in an exclamation mark and a quote is finished, so closing quotes must be looked
  // through.
  for (const auto& c : cases) {
    EXPECT_EQ(should_hold_draft_at_pause(c.text, c.age_ms, 20000), c.expected)
        << c.text << " @ " << c.age_ms;
  }
}

TEST(JoinHeldDraft, SpacesUnlessTwoNonAsciiCharactersMeet) {
  const struct {
    std::string held, draft, joined;
  } cases[] = {
      {"hello", "world", "hello world"},
      {"你好", "世界", "你好世界"},
      {"hello", "世界", "hello 世界"},
      {"你好", "world", "你好 world"},
      {"", "  new draft ", "new draft"},
      {" held\n", "", "held"},
      {"", "", ""},
      {" a ", " b ", "a b"},
  };
  // Both sides are trimmed before joining, and an empty side adds no space.
  for (const auto& c : cases) EXPECT_EQ(join_held_draft(c.held, c.draft), c.joined);
}

TEST(IsSubstantialDraft, CountsWordsNotPunctuation) {
  const struct {
    std::string draft;
    bool expected;
  } cases[] = {
      {"abc", false},
      {"abcd", true},
      {"a b c", false},
      {"\xE4\xBD\xA0", false},                          // one CJK character
      {"\xE4\xBD\xA0\xE5\xA5\xBD", true},                // two
      {"\xE3\x80\x82\xE3\x80\x81\xEF\xBC\x81", false},  // CJK punctuation, full-width !
      {"", false},
  };
  // "a b c" is five bytes but only three letters, so it falls short just as "abc" does.
  for (const auto& c : cases) EXPECT_EQ(is_substantial_draft(c.draft), c.expected) << c.draft;
}

}  // namespace
}  // namespace captions
