#pragma once

#include <iconv.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// What the tests judge output by, independent of the engine's own UTF-8
// code: glibc's iconv, which like a host's strict JSON reader refuses
// overlong forms, surrogates, anything above U+10FFFF and cut sequences.
namespace captions::testing {

inline bool is_strict_utf8(std::string_view text) {
  const iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::vector<char> out(text.size() * 4 + 4);
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* to = out.data();
  std::size_t out_left = out.size();
  const std::size_t result = iconv(cd, &in, &in_left, &to, &out_left);
  iconv_close(cd);
  return result != static_cast<std::size_t>(-1) && in_left == 0;
}

// Text as a careless or hostile host sends it: ASCII, valid multi-byte
// characters and, mixed in, every kind of invalid sequence (stray
// continuation bytes, cut sequences, overlong forms, surrogates, bytes
// that never occur).
inline std::string fuzzy_text(std::mt19937& random, std::size_t pieces = 12) {
  static const char* const kPieces[] = {
      "a",        "Z",        " ",        "hello",    "\xC3\xA9", "\xE4\xBD\xA0", "\xF0\x9F\x98\x80",
      "\x80",     "\xBF",     "\xC3",     "\xE4\xBD", "\xF0\x9F\x98", "\xC0\xAF", "\xE0\x80\xAF",
      "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF5",   "\xFE",     "\xFF",     "\\",       "\"",
  };
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) text += kPieces[pick(random)];
  return text;
}

}  // namespace captions::testing
