// Every text rule must survive arbitrary bytes: no crash, no offset past the
// end, no cut inside a code point, no invented bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "asr/hotwords.h"
#include "asr/language_id.h"
#include "asr/qwen_asr_language.h"
#include "asr/transcript_checks.h"
#include "common/utf8.h"
#include "text/active_draft.h"
#include "text/commit_points.h"
#include "text/draft_translation_trigger.h"
#include "text/pause_rules.h"

namespace captions {
namespace {

// Pieces that make the rules do work: words, marks, CJK, closers, and every
// kind of broken sequence.
const std::vector<std::string> kPieces = {
    "a", "Dr", "x", "7", " ", "\t", "\n", ".", ",", "!", "?", "'", "-", "\"", ")", ";",
    "\xE4\xBD\xA0",          // 你
    "\xE3\x80\x82",          // 。
    "\xEF\xBC\x8C",          // ，
    "\xE3\x80\x8D",          // 」
    "\xE2\x80\x99",          // ’
    "\xC3\xA9",              // é
    "\xE3\x81\x82",          // あ
    "\xF0\x9F\x98\x80",      // emoji
    "\x80", "\xBF",          // stray continuation bytes
    "\xC3", "\xE4\xBD",      // truncated sequences
    "\xF0\x9F\x98",
    "\xF8", "\xFB", "\xFC", "\xFE", "\xFF",  // never valid lead bytes
    "\xC0\x80",              // overlong
};

// Joins 0 to 40 random pieces, so the empty string turns up as well.
std::string random_text(std::mt19937& rng) {
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> coin(0, 9);
  std::string s;
  for (int n = length(rng); n > 0; --n) {
    // About one draw in ten adds a raw byte, which brings in values the piece list lacks, such as
    // NUL and carriage return.
    if (coin(rng) == 0) {
      s.push_back(static_cast<char>(byte(rng)));
    } else {
      s += kPieces[piece(rng)];
    }
  }
  return s;
}

// The offsets at which a cut is allowed: the start of each code point as utf8_code_points() splits
// the text, broken bytes included, and the end of the text.
std::set<std::size_t> boundaries(const std::string& s) {
  std::set<std::size_t> out;
  for (const auto& cp : utf8_code_points(s)) out.insert(cp.second);
  out.insert(s.size());
  return out;
}

// A committed prefix as the intake would hold it: a byte cut of the text
// (possibly inside a code point), sometimes revised, sometimes unrelated.
std::string random_prefix(const std::string& text, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<std::size_t> cut(0, text.size());
  // The cut counts bytes, so it may fall inside a character; 0 gives an empty prefix and
  // text.size() the whole text.
  std::string p = text.substr(0, cut(rng));
  switch (kind(rng)) {
    case 0:
      return p;
    case 1:
      // Flipping two bits always changes the byte, e.g. 'a' (0x61) becomes a blank (0x20). The
      // emptiness check keeps the modulo from dividing by zero.
      if (!p.empty()) p[cut(rng) % p.size()] ^= 0x41;
      return p;
    case 2:
      // 0xE4 opens a three-byte character, so this prefix ends in a cut sequence.
      return p + "\xE4";
    default:
      return random_text(rng);
  }
}

void check_cut(const std::string& text, std::size_t cut, const char* what) {
  // 0 means that the rule found no cut, so there is nothing to check.
  if (cut == 0) return;
  ASSERT_LE(cut, text.size()) << what;
  ASSERT_TRUE(boundaries(text).count(cut)) << what << " cut " << cut << " inside a code point";
}

TEST(MalformedUtf8, TextRulesKeepTheirInvariants) {
  // The fixed seed repeats the same inputs on each run with the same standard library. An added or
  // removed random draw shifts all inputs after it.
  std::mt19937 rng(20261216);
  // The full set of labels that detect_dominant_language() may return here; a new label must be
  // added or the check below fails.
  const std::set<std::string> languages = {"ja", "ko", "ru", "ar", "th", "hi", "zh", "yue", "en",
                                           "fr", "es", "de", "pt", "it", "vi", "id", "other"};
  for (int iteration = 0; iteration < 20000; ++iteration) {
    const std::string text = random_text(rng);
    const std::string other = random_text(rng);

    check_cut(text, find_draft_commit_point(text, false), "commit point");
    check_cut(text, find_draft_commit_point(text, true), "clause commit point");
    check_cut(text, find_forced_commit_point(text), "forced commit point");

    // The prefix is cut from the trimmed text and the draft is compared with it, because
    // surrounding blanks never belong to a draft.
    const std::string trimmed = trim_whitespace(text);
    for (const bool keep_tail : {false, true}) {
      const ActiveDraft draft = extract_active_draft(text, random_prefix(trimmed, rng), keep_tail);
      if (draft.text.empty()) continue;
      if (!draft.prefix_matched) {
        // Without a match nothing may be removed, so the draft is the whole trimmed text.
        ASSERT_EQ(draft.text, trimmed);
        continue;
      }
      // The draft is a tail of the text starting on a code-point boundary.
      ASSERT_LE(draft.text.size(), trimmed.size());
      // The size check above keeps this subtraction from wrapping. With 10 trimmed bytes and a
      // draft of 4, the draft must equal the text from byte 6 on, and 6 must be a boundary.
      const std::size_t start = trimmed.size() - draft.text.size();
      ASSERT_EQ(trimmed.compare(start, std::string::npos, draft.text), 0);
      ASSERT_TRUE(boundaries(trimmed).count(start));
    }

    // Where a result is dropped, here and below, no particular answer is expected for random
    // bytes; the call only has to return without crashing.
    draft_ends_sentence(text);
    should_hold_draft_at_pause(text, 100, 20000);
    const std::string joined = join_held_draft(text, other);
    const std::string h = trim_whitespace(text);
    const std::string d = trim_whitespace(other);
    // The join may hold nothing but the two trimmed halves, with at most one blank between them.
    ASSERT_TRUE(joined == h + d || joined == h + " " + d || (h.empty() && joined == d) ||
                (d.empty() && joined == h));
    // The elapsed time runs from 0 to 1199 ms and the endpoint flag alternates, so the calls fall
    // on both sides of the time limits.
    should_trigger_draft_translation(text, other, iteration % 1200, "en", iteration % 2 == 0);

    ASSERT_TRUE(languages.count(detect_dominant_language(text))) << text;
    should_skip_same_language_with_known_source(text, other, "zh");
    // Compacting and lowercasing may drop bytes but never add any, even for broken sequences.
    ASSERT_LE(compact_lower_text(text).size(), text.size());
    is_short_silence_hallucination(text, 0.5);
    // The fixed hotwords add a repeated letter, a word that ends in a cut sequence and one with a
    // full stop.
    is_hotword_dump_hallucination(text, {other, "aaa", "\xE4\xBD\xA0\xE4\xBD", "xx."});
    is_substantial_xasr_utterance(text, 2.0, iteration % 2 ? "en" : "zh");
    is_substantial_foreign_utterance(text, 2.0, "fr");
    is_asr_retry_script_conflict("ko", text);
    decide_asr_retry_language(text, other, text, other, 1.0);
    qwen_asr_language_name(text);
    parse_qwen_asr_reasoning_lang(text);

    ASSERT_LE(sanitize_xasr_hotword(text).size(), text.size());
    const std::string buf = build_xasr_hotwords_buf({text, other});
    // A buffer with content must end its last entry with a newline.
    ASSERT_TRUE(buf.empty() || buf.back() == '\n');
    const std::string csv = build_qwen_hotwords_csv({text, other}, 2);
    // The random texts can contain both line-break characters, and neither may reach the list,
    // which has to stay on one line.
    ASSERT_EQ(csv.find_first_of("\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace captions
