#include "common/utf8.h"

#include <gtest/gtest.h>

namespace captions {
namespace {

TEST(TrimWhitespace, StripsAsciiSpaceOnly) {
  EXPECT_EQ(trim_whitespace("\t\r\n hello world \n\r\t"), "hello world");
  EXPECT_EQ(trim_whitespace("\v\f \t\r\n"), "");
  EXPECT_EQ(trim_whitespace(""), "");
  // U+3000 ideographic space and U+00A0 are not ASCII white space.
  EXPECT_EQ(trim_whitespace("\xE3\x80\x80x "), "\xE3\x80\x80x");
  EXPECT_EQ(trim_whitespace(" \xC2\xA0"), "\xC2\xA0");
}

using Pairs = std::vector<std::pair<char32_t, std::size_t>>;

TEST(Utf8CodePoints, DecodesLeniently) {
  struct Case {
    std::string text;
    Pairs expected;
  };
  const Case cases[] = {
      {"", {}},
      {"a\xE4\xBD\xA0", {{U'a', 0}, {0x4F60, 1}}},
      {"\x80" "b", {{0xFFFD, 0}, {U'b', 1}}},
      {"a\xC3", {{U'a', 0}, {0xFFFD, 1}}},
      {"\xE4\xBD", {{0xFFFD, 0}, {0xFFFD, 1}}},
      {"\xF8\xFF" "c", {{0xFFFD, 0}, {0xFFFD, 1}, {U'c', 2}}},
      {"\xF0\x9F\x98\x80", {{0x1F600, 0}}},
      // Continuation bytes are not checked: 0xC3 0x41 combines.
      {"\xC3\x41", {{(0x03u << 6) | 0x01u, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_code_points(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

TEST(Utf8NextCodePoint, AlwaysAdvancesWithinTheText) {
  // Every byte string decodes without reading past its end, and each step
  // moves the position forward by 1 to 4 bytes.
  std::string text;
  for (int i = 0; i < 4096; ++i) text.push_back(static_cast<char>((i * 7919) & 0xFF));
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t before = pos;
    utf8_next_code_point(text, pos);
    ASSERT_GT(pos, before);
    ASSERT_LE(pos - before, 4u);
    ASSERT_LE(pos, text.size());
  }
}

TEST(ValidUtf8, EachMaximalIllFormedPartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii\x7F", "plain ascii\x7F"},
      {"\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      // The Unicode standard's example: a maximal part is cut short by the
      // first byte that cannot continue it.
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF", r + r},                    // overlong: never a lead byte
      {"\xE0\x80\xAF", r + r + r},           // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},           // a surrogate (what \udc00 parses to)
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\xFF", r + r},
      {"x\xE4\xBD", "x" + r},                 // cut short by the end
      {"\xE4\xBDx", r + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
    EXPECT_TRUE(is_valid_utf8(c.out));
  }
}

}  // namespace
}  // namespace captions
