#include "asr/hotwords.h"

#include <algorithm>

#include "common/utf8.h"

namespace captions {

namespace {

bool is_xasr_separator(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '&':
    case '(':
    case ')':
    case ',':
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
      return true;
    default:
      return false;
  }
}

bool already_accepted(const std::vector<std::string>& accepted, const std::string& s) {
  return std::find(accepted.begin(), accepted.end(), s) != accepted.end();
}

}  // namespace

std::string sanitize_xasr_hotword(const std::string& hotword) {
  std::string out;
  out.reserve(hotword.size());
  bool after_separator = true;
  for (const char ch : hotword) {
    if (is_xasr_separator(static_cast<unsigned char>(ch))) {
      if (!after_separator) out.push_back(' ');
      after_separator = true;
    } else {
      out.push_back(ch);
      after_separator = false;
    }
  }
  return trim_whitespace(out);
}

std::string build_xasr_hotwords_buf(const std::vector<std::string>& hotwords) {
  std::vector<std::string> accepted;
  std::string out;
  for (const auto& hotword : hotwords) {
    std::string s = sanitize_xasr_hotword(hotword);
    if (s.size() < 2 || already_accepted(accepted, s)) continue;
    out += s;
    out += '\n';
    accepted.push_back(std::move(s));
  }
  return out;
}

std::string build_qwen_hotwords_csv(const std::vector<std::string>& hotwords,
                                    std::size_t max_entries) {
  std::string out;
  if (hotwords.empty() || max_entries == 0) return out;
  std::vector<std::string> accepted;
  for (const auto& hotword : hotwords) {
    if (accepted.size() >= max_entries) break;
    std::string s = hotword;
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == ',' || c == '\n' || c == '\r'; }, ' ');
    s = trim_whitespace(s);
    if (s.size() < 2 || already_accepted(accepted, s)) continue;
    if (!out.empty()) out += ',';
    out += s;
    accepted.push_back(std::move(s));
  }
  return out;
}

}  // namespace captions
