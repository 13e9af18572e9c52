/*
 * Decides what happens to a draft when the speaker pauses: hold it, join it to the next one, or
 * judge whether it is worth keeping. The functions keep no state, so the caller stores the held
 * text and its age.
 */
#include "text/pause_rules.h"

#include "common/script_classes.h"
#include "common/utf8.h"
#include "text/draft_chars.h"

namespace captions {

bool should_hold_draft_at_pause(const std::string& text, std::int64_t age_ms,
                                std::int64_t limit_ms) {
  if (age_ms >= limit_ms) return false;
  const CodePoints cps = utf8_code_points(trim_whitespace(text));
  // CJK recognisers rarely pause mid-sentence in a way worth waiting for.
  for (const auto& cp : cps) {
    if (is_cjk_family(cp.first)) return false;
  }
  const std::size_t last = last_non_closer(cps);
  // Empty text, or closers alone, is not held.
  if (last == cps.size()) return false;
  return !is_sentence_end(cps[last].first);
}

std::string join_held_draft(const std::string& held, const std::string& draft) {
  std::string h = trim_whitespace(held);
  std::string d = trim_whitespace(draft);
  if (h.empty()) return d;
  if (d.empty()) return h;
  // Every byte of a multibyte UTF-8 character is at least 0x80, so checking the two touching bytes
  // is enough.
  const bool non_ascii_meet = static_cast<unsigned char>(h.back()) >= 0x80 &&
                              static_cast<unsigned char>(d.front()) >= 0x80;
  if (!non_ascii_meet) h.push_back(' ');
  h += d;
  return h;
}

bool is_substantial_draft(const std::string& draft) {
  int non_ascii = 0;
  int alnum = 0;
  for (const auto& [cp, offset] : utf8_code_points(draft)) {
    if (cp < 0x80) {
      if (is_ascii_alnum(cp)) ++alnum;
    } else if (!(cp >= 0x3000 && cp <= 0x303F) && !(cp >= 0xFF00 && cp <= 0xFF3F)) {
      ++non_ascii;
    }
  }
  // "yes" has three letters and fails, while "okay" passes.
  return non_ascii > 1 || alnum > 3;
}

}  // namespace captions
