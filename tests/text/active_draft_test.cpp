/*
 * Checks how extract_active_draft() removes an already committed prefix from a longer text and
 * returns the rest as the draft. One table covers prefix matching, the 60 % rule for revised text,
 * the dropping of an open sentence's tail and the stripping of separators. A separate test covers
 * a prefix that ends in the middle of a character.
 */
#include "text/active_draft.h"

#include <gtest/gtest.h>

#include <string>

namespace captions {
namespace {

// One table row: the three arguments, then both fields of the expected result. `note` is printed
// on failure to identify the row.
struct Case {
  const char* note;
  std::string text;
  std::string prefix;
  bool keep_sentence_tail;
  std::string draft;
  bool prefix_matched;
};

// The 60 % rule compares ten times the agreeing code points with six times the prefix length.
// "Hello worl" against "Hello world" gives 100 >= 66 and matches; "Hello" gives 50 < 66, so the
// whole text stays the draft. The tail rows show that the rest of a sentence the prefix left open
// is dropped, unless keep_sentence_tail is set, the prefix had ended its sentence, or the sentence
// end lies too far on.
TEST(ExtractActiveDraft, Cases) {
  const Case cases[] = {
      {"plain prefix", "Hello world how are you", "Hello world", false, "how are you", true},
      {"no prefix", "Hello world how are you", "", false, "Hello world how are you", false},
      {"blank prefix", "  Hi  ", " \t", false, "Hi", false},
      {"empty text", "", "Hello", false, "", true},
      {"text is the prefix", "Hello world", "Hello world", false, "", true},
      {"text is most of the prefix", "Hello worl", "Hello world", false, "", true},
      {"text is less than 60 % of the prefix", "Hello", "Hello world", false, "Hello", false},
      {"trimmed both", "  Hello world   how  ", " Hello world\n", true, "how", true},
      {"prefix inside a grown word", "Hello world is here", "Hello wor", false, "is here", true},
      {"grown word runs to the end", "Hello world", "Hello wor", false, "", true},
      {"revised beyond 60 %", "A dog ran off", "The cat sat", false, "A dog ran off", false},
      // 9 of 14 code points agree (9 x 10 >= 14 x 6): split at 14, inside "on".
      {"revised within 60 %", "The cat sits on the mat", "The cat sat on", false, "the mat",
       true},
      {"revised short prefix", "Hi there", "Ho", false, "Hi there", false},
      {"tail of open sentence dropped", "Hello world is great. Next one", "Hello world", false,
       "Next one", true},
      {"tail kept on request", "Hello world is great. Next one", "Hello world", true,
       "is great. Next one", true},
      {"prefix ended its sentence", "Hello world is great. Next one", "Hello world.", false,
       "is great. Next one", true},
      {"tail is the whole rest", "Hello world is great.", "Hello world", false, "", true},
      {"decimal point is no sentence end", "Hello world is 3.5 now. Next", "Hello world", false,
       "Next", true},
      {"full stop ending the text counts", "Hello world is 3.", "Hello world", false, "", true},
      {"sentence end beyond 16 code points", "Hi there one two three four five. Next", "Hi there",
       false, "one two three four five. Next", true},
      {"leading separators stripped", "Hello world, ... and then", "Hello world", true,
       "and then", true},
      {"only separators after prefix", "Hello world ... ,", "Hello world", false, "", true},
      {"CJK tail", "我们今天开会。下午见", "我们今天", false, "下午见", true},
      {"CJK ideographic comma stripped", "我们今天、开会", "我们今天", true, "开会", true},
  };
  for (const auto& c : cases) {
    const ActiveDraft got = extract_active_draft(c.text, c.prefix, c.keep_sentence_tail);
    EXPECT_EQ(got.text, c.draft) << c.note;
    // Checked apart from the text, since an empty draft alone does not tell whether the prefix
    // matched.
    EXPECT_EQ(got.prefix_matched, c.prefix_matched) << c.note;
  }
}

// The prefix is 4 bytes long and stops inside a character that ends at byte 5. The split must move
// on to byte 5, which leaves the last 6 of the 11 bytes.
TEST(ExtractActiveDraft, PrefixEndingInTruncatedSequenceSplitsAfterItsBytes) {
  // The committed prefix ends with the first two bytes of 你; the text
  // completes the character. The draft starts after that character, not
  // one code point later.
  const ActiveDraft got =
      extract_active_draft("ab\xE4\xBD\xA0\xE5\xA5\xBD\xE5\x90\x97", "ab\xE4\xBD", true);
  EXPECT_TRUE(got.prefix_matched);
  EXPECT_EQ(got.text, "\xE5\xA5\xBD\xE5\x90\x97");  // 好吗
}

}  // namespace
}  // namespace captions
