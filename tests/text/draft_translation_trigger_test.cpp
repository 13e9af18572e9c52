/*
 * Checks when a changed draft is worth translating again. The decision weighs the draft against
 * the last translated text, the time since then, the target language and whether the speaker has
 * reached an endpoint.
 */
#include "text/draft_translation_trigger.h"

#include <gtest/gtest.h>

#include <string>

namespace captions {
namespace {

// Rows come in pairs around a limit. Without an endpoint, a first draft needs two words, eight
// alphanumerics or three han. At 600 ms a later draft needs another word, six more characters or
// two more han: "hello thereabouts" has 17 against 11 and passes, while 12 against 7 does not. At
// 900 ms the unchanged word count no longer matters, and at 449 ms even a new word is too soon. An
// endpoint lifts the size and time limits, but not the refusal of a draft that is empty,
// unchanged, already in the target language or a beginning of the last one.
TEST(ShouldTriggerDraftTranslation, Cases) {
  const struct {
    const char* note;
    std::string draft, last;
    std::int64_t since_ms;
    std::string target;
    bool endpoint;
    bool expected;
  } cases[] = {
      {"empty", "  ", "", 5000, "zh", true, false},
      {"unchanged", " hello there ", "hello there", 5000, "zh", true, false},
      {"already in target", "hello everyone, thank you", "", 5000, "en", true, false},
      {"one word", "hello", "", 5000, "zh", false, false},
      {"one word at endpoint", "hello", "", 5000, "zh", true, true},
      {"eight alphanumerics", "abcdefgh", "", 0, "zh", false, true},
      {"seven alphanumerics", "abcdefg", "", 0, "zh", false, false},
      {"first translation", "hello there", "", 0, "zh", false, true},
      {"more words", "hello there friend", "hello there", 600, "zh", false, true},
      {"same words, little growth", "hello there", "hello the", 600, "zh", false, false},
      {"same words, enough time", "hello there", "hello the", 900, "zh", false, true},
      {"too soon", "hello there friend", "hello", 449, "zh", false, false},
      {"grew six", "hello thereabouts", "hello there", 600, "zh", false, true},
      {"grew five", "hello therea", "hello t", 600, "zh", false, false},
      {"draft is a beginning of the last", "hello there", "hello there friend", 5000, "zh",
       false, false},
      {"draft is a beginning, endpoint", "hello there", "hello there friend", 5000, "zh",
       true, false},
      {"revised at endpoint", "hello their", "hello there", 0, "zh", true, true},
      {"two han", "你好", "", 5000, "en", false, false},
      {"two han at endpoint", "你好", "", 5000, "en", true, true},
      {"three han", "你好吗", "", 0, "en", false, true},
      {"han grew one", "我们今天开", "我们今天", 600, "en", false, false},
      {"han grew two", "我们今天开会", "我们今天", 600, "en", false, true},
      {"han draft in a han target", "我们今天开会", "", 0, "zh", true, false},
      {"han draft, traditional target", "我们今天开会", "", 0, "zh-tw", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        should_trigger_draft_translation(c.draft, c.last, c.since_ms, c.target, c.endpoint),
        c.expected)
        << c.note;
  }
}

}  // namespace
}  // namespace captions
