/*
 * Holds base64_encode and base64_decode to fixed tables and to each other, in the standard and the
 * URL-safe alphabet. The tables pin the exact text for short inputs and the malformed texts that
 * decoding must refuse. A round trip over pseudo-random bytes then covers the lengths the tables
 * leave out.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace captions {
namespace {

// The view carries its own length, so zero bytes inside the input are encoded too.
std::string encode(std::string_view bytes, bool url_safe) {
  return base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), url_safe);
}

TEST(Base64Encode, PadsOnlyInStandardMode) {
  struct Case {
    std::string bytes;
    std::string standard;
    std::string url_safe;
  };
  // The bytes FB FF split into the six-bit values 62, 63 and 60; the first two are the ones whose
  // characters differ between the alphabets.
  const Case cases[] = {
      {"", "", ""},
      {"a", "YQ==", "YQ"},
      {"ab", "YWI=", "YWI"},
      {"abc", "YWJj", "YWJj"},
      {"abcd", "YWJjZA==", "YWJjZA"},
      {"\xFB\xFF", "+/8=", "-_8"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.bytes, false), c.standard);
    EXPECT_EQ(encode(c.bytes, true), c.url_safe);
  }
}

TEST(Base64Decode, AcceptsOnlyCanonicalText) {
  struct Case {
    std::string text;
    bool url_safe;
    bool ok;
    std::string bytes;  // when ok
  };
  // Standard mode takes missing or surplus padding, while URL-safe mode refuses any. Two
  // characters carry 12 bits for one byte, so the last four must be zero: Q is 16 (010000) and
  // passes, R is 17 (010001) and does not.
  const Case cases[] = {
      {"", false, true, ""},
      {"YWJj", false, true, "abc"},
      {"YWI=", false, true, "ab"},
      {"YWI", false, true, "ab"},
      {"YQ", false, true, "a"},
      {"YQ==", false, true, "a"},
      {"YQ=====", false, true, "a"},
      {"+/8=", false, true, "\xFB\xFF"},
      {"-_8", true, true, "\xFB\xFF"},
      {"YWI", true, true, "ab"},
      {"YWI=", true, false, ""},
      {"+/8", true, false, ""},
      {"-_8", false, false, ""},
      {"YR", false, false, ""},     // leftover bits not zero
      {"YWJ", false, false, ""},    // "YWI" with a stray low bit
      {"Y", false, false, ""},      // one character in the last group
      {"YWJjZ", false, false, ""},
      {"YW I=", false, false, ""},
      {"YWI=\n", false, false, ""},
      {"YWI=YQ==", false, false, ""},  // data after padding
      {"YQ=a", false, false, ""},
      {"YW\xC3\xA9", false, false, ""},
      {std::string("YQ\0", 3), false, false, ""},
  };
  for (const auto& c : cases) {
    // Starts with stale bytes, so a decode that appended instead of replacing would fail, even for
    // the empty text.
    std::vector<std::uint8_t> out = {1, 2, 3};
    EXPECT_EQ(base64_decode(c.text, out, c.url_safe), c.ok) << c.text << " url_safe=" << c.url_safe;
    // After a refusal only the return value is checked; callers get no promise here about what the
    // output holds.
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 300; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    for (const bool url_safe : {false, true}) {
      const std::string text = base64_encode(bytes.data(), bytes.size(), url_safe);
      // The divisions round up. For 4 bytes, standard text has (4 + 2) / 3 * 4 = 8 characters with
      // padding, URL-safe text (16 + 2) / 3 = 6.
      EXPECT_EQ(text.size(), url_safe ? (n * 4 + 2) / 3 : (n + 2) / 3 * 4);
      std::vector<std::uint8_t> back;
      ASSERT_TRUE(base64_decode(text, back, url_safe)) << n;
      EXPECT_EQ(back, bytes);
    }
  }
}

}  // namespace
}  // namespace captions
