/*
 * Decides whether a draft preview is worth translating again, running the checks in order and
 * stopping at the first that settles it. Language and unchanged text come first, then length, then
 * what is new since the last translation, and last the elapsed time. An endpoint skips the length,
 * time and growth checks but not the others.
 */
#include "text/draft_translation_trigger.h"

#include <cstddef>

#include "asr/language_id.h"
#include "common/script_classes.h"
#include "common/utf8.h"
#include "text/draft_chars.h"

namespace captions {

namespace {

constexpr std::size_t kMinCjk = 3;
constexpr std::size_t kMinWords = 2;
constexpr std::size_t kMinAlnum = 8;
constexpr std::int64_t kTooSoonMs = 449;
constexpr std::int64_t kAlwaysAfterMs = 900;
constexpr std::size_t kCjkGrowth = 2;
constexpr std::size_t kAlphabeticGrowth = 5;

}  // namespace

bool should_trigger_draft_translation(const std::string& draft,
                                      const std::string& last_translated,
                                      std::int64_t since_last_ms, const std::string& target_lang,
                                      bool endpoint) {
  const std::string t = trim_whitespace(draft);
  const std::string p = trim_whitespace(last_translated);
  if (t.empty() || t == p) return false;
  if (should_skip_same_language(t, target_lang)) return false;

  const CodePoints text_cps = utf8_code_points(t);
  const TextTally tally = tally_code_points(text_cps);
  const bool cjk_kind = tally.cjk > 0;
  // A single CJK character selects the CJK rule, so two English words plus one such character are
  // still too short.
  const bool long_enough = cjk_kind ? tally.cjk >= kMinCjk
                                     : (tally.words >= kMinWords || tally.ascii_alnum >= kMinAlnum);
  if (!endpoint && !long_enough) return false;
  if (p.empty()) return true;

  const CodePoints last_cps = utf8_code_points(p);
  std::size_t common = 0;
  while (common < text_cps.size() && common < last_cps.size() &&
         text_cps[common].first == last_cps[common].first) {
    ++common;
  }
  // Nothing new: the draft is the translated text or a beginning of it.
  if (common == text_cps.size()) return false;
  if (endpoint) return true;

  // Both limits are inclusive: growth is weighed only from 450 to 899 ms.
  if (since_last_ms <= kTooSoonMs) return false;
  if (since_last_ms >= kAlwaysAfterMs) return true;
  const std::size_t grown = text_cps.size() - common;
  if (cjk_kind) return grown >= kCjkGrowth;
  return grown > kAlphabeticGrowth || tally.words > tally_code_points(last_cps).words;
}

}  // namespace captions
