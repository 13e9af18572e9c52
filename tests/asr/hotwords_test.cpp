#include "asr/hotwords.h"

#include <gtest/gtest.h>

namespace captions {
namespace {

TEST(SanitizeXasrHotword, CollapsesSeparatorsAndDropsDigits) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {" Foo  (Bar), 2024 ", "Foo Bar"},
      {"R2D2", "R D"},
      {"42", ""},
      {"&(),\t\r\n\v\f", ""},
      {"AT&T", "AT T"},
      {"  ", ""},
      // Non-ASCII bytes are kept whole, including NBSP and U+3000.
      {"\xE4\xBD\xA0\xE5\xA5\xBD 3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"\xC2\xA0x\xE3\x80\x80", "\xC2\xA0x\xE3\x80\x80"},
      {"a-b_c.d", "a-b_c.d"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_xasr_hotword(c.in), c.out) << c.in;
}

TEST(BuildXasrHotwordsBuf, OneLinePerDistinctPhrase) {
  EXPECT_EQ(build_xasr_hotwords_buf({"Alice", "alice", "Alice", "X"}), "Alice\nalice\n");
  // Duplicates are judged after sanitising.
  EXPECT_EQ(build_xasr_hotwords_buf({"Foo Bar", " Foo, Bar 1", "12", "Q3"}), "Foo Bar\n");
  EXPECT_EQ(build_xasr_hotwords_buf({}), "");
  EXPECT_EQ(build_xasr_hotwords_buf({"", "7", "x"}), "");
}

TEST(BuildQwenHotwordsCsv, CleansDeduplicatesAndCaps) {
  const std::vector<std::string> list = {"a,b", "c\nd", "a b"};
  EXPECT_EQ(build_qwen_hotwords_csv(list, 10), "a b,c d");
  EXPECT_EQ(build_qwen_hotwords_csv(list, 1), "a b");
  EXPECT_EQ(build_qwen_hotwords_csv(list, 0), "");
  EXPECT_EQ(build_qwen_hotwords_csv({}, 80), "");
  EXPECT_EQ(build_qwen_hotwords_csv({"GPT-4 (beta)"}, 80), "GPT-4 (beta)");
  // Skipped entries do not use up the cap.
  EXPECT_EQ(build_qwen_hotwords_csv({"x", " , ", "Alpha", "Alpha", "Beta", "Gamma"}, 2),
            "Alpha,Beta");
  EXPECT_EQ(build_qwen_hotwords_csv({"\r\nOne\r\n", "Two,"}, 60), "One,Two");
}

}  // namespace
}  // namespace captions
