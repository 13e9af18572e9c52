/*
 * Offers ASCII trimming and case mapping plus two separate ways of reading UTF-8. The strict side,
 * is_valid_utf8 and to_valid_utf8, steps through the text with valid_sequence_length, which either
 * accepts a sequence or measures the bad bytes to skip. The lenient side, utf8_code_points, steps
 * with utf8_next_code_point, so it can yield code points from text the strict side rejects. Both
 * kinds of loop end because each step consumes at least one byte.
 */
#include "common/utf8.h"

namespace captions {

namespace {

// A fixed set, so unlike std::isspace the answer does not depend on the locale.
bool is_ascii_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 when the bytes there start
// an ill-formed one; `*bad_length` then receives the length of its maximal
// ill-formed start (at least 1). The ranges are those of Unicode's table of
// well-formed byte sequences.
std::size_t valid_sequence_length(std::string_view s, std::size_t at, std::size_t* bad_length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII; they end up
  // in the last branch with stray continuation bytes and leads above 0xF4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;  // overlong
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;  // overlong
    if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
  } else {
    *bad_length = 1;
    return 0;
  }
  // Counts the lead, so a failure reports at least 1. E2 82 41 stops at 41 with good = 2, and the
  // caller resumes at the 'A'; ED A0 80 stops at once with 1.
  std::size_t good = 1;
  while (good < length && at + good < s.size()) {
    const unsigned char b = byte(good);
    // Only the second byte has a lead-dependent range.
    const bool fits = good == 1 ? (b >= second_min && b <= second_max) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
    ++good;
  }
  if (good == length) return length;
  *bad_length = good;
  return 0;
}

}  // namespace

std::string trim_whitespace(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && is_ascii_space(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && is_ascii_space(static_cast<unsigned char>(s[end - 1]))) --end;
  return std::string(s.substr(begin, end - begin));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

std::string trim_lower(std::string_view s) { return ascii_lower(trim_whitespace(s)); }

// Requires position < s.size(): the lead is read unchecked, and the subtraction below relies on it
// not to wrap.
char32_t utf8_next_code_point(std::string_view s, std::size_t& position) {
  const auto lead = static_cast<unsigned char>(s[position]);
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  std::size_t extra = 0;
  char32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    ++position;
    return kReplacement;
  }
  if (s.size() - position <= extra) {
    ++position;
    return kReplacement;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    // Six payload bits per byte: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (static_cast<unsigned char>(s[position + i]) & 0x3F);
  }
  position += extra + 1;
  return cp;
}

std::vector<std::pair<char32_t, std::size_t>> utf8_code_points(std::string_view s) {
  std::vector<std::pair<char32_t, std::size_t>> out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Saved first, as decoding moves pos.
    const std::size_t start = pos;
    out.emplace_back(utf8_next_code_point(s, pos), start);
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t bad = 0;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t n = valid_sequence_length(s, at, &bad);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t bad = 0;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t n = valid_sequence_length(s, at, &bad);
    if (n == 0) {
      out.append(kReplacementUtf8);
      // Set by the failed call just above.
      at += bad;
    } else {
      out.append(s.substr(at, n));
      at += n;
    }
  }
  return out;
}

}  // namespace captions
