#include "common/utf8.h"

namespace captions {

namespace {

bool is_ascii_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string trim_whitespace(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && is_ascii_space(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && is_ascii_space(static_cast<unsigned char>(s[end - 1]))) --end;
  return std::string(s.substr(begin, end - begin));
}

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
    const std::size_t start = pos;
    out.emplace_back(utf8_next_code_point(s, pos), start);
  }
  return out;
}

}  // namespace captions
