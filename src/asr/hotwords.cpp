#include "asr/hotwords.h"

#include <algorithm>
#include <cctype>

#include "common/prompt_markers.h"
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

bool too_long(const std::string& hotword) { return hotword.size() > kMaxHotwordBytes; }

}  // namespace

std::vector<std::string> limit_hotwords(std::vector<std::string> hotwords) {
  std::erase_if(hotwords, too_long);
  if (hotwords.size() > kMaxHotwordCount) hotwords.resize(kMaxHotwordCount);
  return hotwords;
}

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
  for (const auto& hotword : limit_hotwords(hotwords)) {
    std::string s = sanitize_xasr_hotword(hotword);
    if (s.size() < 2 || already_accepted(accepted, s)) continue;
    out += s;
    out += '\n';
    accepted.push_back(std::move(s));
  }
  return out;
}

namespace {

using TokenSet = std::set<std::string, std::less<>>;

bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

// The recogniser joins these into runs before it looks the run up: ASCII
// characters other than punctuation and white space (the apostrophe
// included), two-byte characters (its accented letters, a superset here)
// and the right single quotation mark.
bool joins_runs(char32_t cp) {
  if (cp < 0x80) return cp == '\'' || !(std::ispunct(static_cast<int>(cp)) || cp == ' ');
  return cp < 0x800 || cp == 0x2019;
}

// A run that starts with an ASCII letter is spelt with the BPE vocabulary,
// which has the ASCII letters; anything else in it must be a token. Any
// other run is looked up whole.
bool is_encodable_run(std::string_view run, const TokenSet& tokens) {
  if (!is_ascii_letter(static_cast<unsigned char>(run.front()))) return tokens.count(run) > 0;
  for (std::size_t at = 0; at < run.size();) {
    const std::size_t start = at;
    const char32_t cp = utf8_next_code_point(run, at);
    if (!is_ascii_letter(cp) && cp != '\'' && tokens.count(run.substr(start, at - start)) == 0) {
      return false;
    }
  }
  return true;
}

bool is_encodable_word(std::string_view word, const TokenSet& tokens) {
  // A word that begins with ':' is read as a score.
  if (word.front() == ':') return false;
  std::size_t run_start = 0;
  for (std::size_t at = 0; at < word.size();) {
    const std::size_t start = at;
    const char32_t cp = utf8_next_code_point(word, at);
    if (joins_runs(cp)) continue;
    if (run_start < start && !is_encodable_run(word.substr(run_start, start - run_start), tokens)) {
      return false;
    }
    if (tokens.count(word.substr(start, at - start)) == 0) return false;
    run_start = at;
  }
  return run_start == word.size() || is_encodable_run(word.substr(run_start), tokens);
}

bool is_encodable_phrase(std::string_view phrase, const TokenSet& tokens) {
  if (!is_valid_utf8(phrase)) return false;
  std::size_t at = 0;
  while (at < phrase.size()) {
    const std::size_t end = std::min(phrase.find(' ', at), phrase.size());
    if (end > at && !is_encodable_word(phrase.substr(at, end - at), tokens)) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

std::string keep_encodable_xasr_hotwords(std::string_view buffer,
                                         const std::set<std::string, std::less<>>& tokens) {
  std::string out;
  std::size_t at = 0;
  while (at < buffer.size()) {
    const std::size_t end = std::min(buffer.find('\n', at), buffer.size());
    const std::string_view phrase = buffer.substr(at, end - at);
    if (is_encodable_phrase(phrase, tokens)) out.append(phrase).append("\n");
    at = end + 1;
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
    if (too_long(hotword)) continue;
    // The text goes into a chat turn of its own.
    std::string s = strip_prompt_markers(hotword);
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
