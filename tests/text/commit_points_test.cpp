/*
 * Checks the three rules that decide where a running draft may be cut or counts as finished.
 * find_draft_commit_point() looks for a sentence end, or a clause mark if allowed, with enough
 * text before it. find_forced_commit_point() cuts without any mark and leaves a short tail. Both
 * return a byte offset, with 0 for no cut, while draft_ends_sentence() only answers yes or no.
 */
#include "text/commit_points.h"

#include <gtest/gtest.h>

#include <string>

namespace captions {
namespace {

// These strings sit around the minimum length before a cut: eight words pass and seven do not,
// twelve han pass and eleven do not.
const std::string kEight = "one two three four five six seven eight";
const std::string kSeven = "one two three four five six seven";
const std::string kTwelveHan = "我们今天下午三点在会议室开";  // 13 han
const std::string kElevenHan = "我们今天下午三点在会议";

// Byte offset just after the first occurrence of `mark` in `text`.
std::size_t after(const std::string& text, const std::string& mark) {
  // `mark` must occur in `text`: npos plus the size would wrap round to a small, wrong offset.
  return text.find(mark) + mark.size();
}

// The expected cut lies just behind the mark. kEight is 39 bytes, so its full stop gives 40;
// twelve han of 3 bytes each plus the 3-byte stop give 39.
TEST(FindDraftCommitPoint, SentenceEnds) {
  const struct {
    const char* note;
    std::string text;
    std::size_t expected;
  } cases[] = {
      {"eight words", kEight + ". Then more", kEight.size() + 1},
      {"seven words", kSeven + ". Then more", 0},
      {"decimal", kEight + " 1.2 more", 0},
      {"lowercase next", kEight + ". then more", 0},
      {"title", kEight + " Mr. Smith came", 0},
      {"initial", kEight + " J. Smith came", 0},
      {"e.g.", kEight + " e.g. this one", 0},
      {"nothing after", kEight + ".   ", 0},
      {"separator next", kEight + ". , more", 0},
      {"question needs no blank", kEight + "?Then", kEight.size() + 1},
      {"digit after stop", kEight + ". 2 more", kEight.size() + 1},
      {"last one wins", kEight + ". Nine ten! Eleven", after(kEight + ". Nine ten! Eleven", "!")},
      {"sentence beats clause", kEight + ". Nine ten, eleven", kEight.size() + 1},
      {"twelve han", "我们今天下午三点在会议室" "。还有", std::string("我们今天下午三点在会议室。").size()},
      {"eleven han", kElevenHan + "。还有", 0},
      {"full-width question", kTwelveHan + "？好", after(kTwelveHan + "？好", "？")},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_draft_commit_point(c.text, false), c.expected) << c.note;
    // A sentence cut does not depend on the clause switch.
    if (c.expected > 0) {
      // Only rows with a cut are repeated, since the switch may let a clause mark cut where no
      // sentence end does.
      EXPECT_EQ(find_draft_commit_point(c.text, true), c.expected) << c.note;
    }
  }
}

// With clause marks allowed, a tail of three words still permits the cut and a tail of four does
// not.
TEST(FindDraftCommitPoint, ClauseMarksOnlyWhenAllowedAndTailShort) {
  const std::string three = kEight + ", nine ten eleven";
  const std::string four = kEight + ", nine ten eleven twelve";
  EXPECT_EQ(find_draft_commit_point(three, true), kEight.size() + 1);
  EXPECT_EQ(find_draft_commit_point(three, false), 0u);
  EXPECT_EQ(find_draft_commit_point(four, true), 0u);
  // The last qualifying clause mark is the one whose tail is judged.
  const std::string two_commas = kEight + ", nine ten eleven twelve; end";
  // The semicolon leaves one word behind it, so it cuts, although the tail after the earlier comma
  // would be too long.
  EXPECT_EQ(find_draft_commit_point(two_commas, true), after(two_commas, ";"));
  // A CJK tail is short below 5 characters.
  const std::string cjk_tail = kTwelveHan + "，下午见吧";
  EXPECT_EQ(find_draft_commit_point(cjk_tail, true), after(cjk_tail, "，"));
  EXPECT_EQ(find_draft_commit_point(kTwelveHan + "，下午再见吧", true), 0u);
  // A clause mark with too short a prefix never cuts.
  EXPECT_EQ(find_draft_commit_point(kSeven + ", end", true), 0u);
}

// Three words or four han stay behind the cut: five words are cut after "two" at byte 7, and seven
// han after the third at byte 9. Text with nothing beyond that tail gives 0. In the mixed row the
// four Latin words decide, so the cut falls after "ab".
TEST(FindForcedCommitPoint, LeavesAShortTail) {
  const struct {
    const char* note;
    std::string text;
    std::size_t expected;
  } cases[] = {
      {"five words", "one two three four five", 7},
      {"three words", "one two three", 0},
      {"four words", "one two three four", 3},
      {"seven han", "一二三四五六七", 9},
      {"four han", "一二三四", 0},
      // Hyphens split words here, unlike the other word counts.
      {"hyphen splits", "a b c-d e", 3},
      {"apostrophe joins", "a b don't e", 1},
      {"apostrophe starts a word", "x 'a b c", 1},
      {"han ends a word", "ab一cd二ef三gh", 2},
      {"empty", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(find_forced_commit_point(c.text), c.expected) << c.note;
}

// Closing quotes and brackets and trailing blanks are skipped before the mark is judged. One word
// or one han is too little, and a title or a single initial before the stop does not end a
// sentence.
TEST(DraftEndsSentence, Cases) {
  const struct {
    std::string text;
    bool expected;
  } cases[] = {
      {"OK.", false},  // one word
      {"That is fine.\"", true},
      {"That is fine.\xE2\x80\x9D)", true},
      {"Ask Dr.", false},
      {"Plan B.", false},
      {"好的。", true},
      {"好。", false},
      {"Is it?  \n", true},
      {"Stop it!", true},
      {"好的！」", true},
      {"That is fine", false},
      {"That is fine,", false},
      {"", false},
      {"\"\"\"", false},
      {"he said 'ok' '", false},  // the blank before the last closer decides
  };
  for (const auto& c : cases) EXPECT_EQ(draft_ends_sentence(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace captions
