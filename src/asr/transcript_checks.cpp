/*
 * Judges finished transcripts by simple rules: whether the text is a recogniser artefact, whether
 * it is enough evidence of a language, and whether the utterance should be recognised again in
 * another language. The checks keep no state and build on shared helpers that strip punctuation,
 * fold language codes and group languages by script. For a retry, decide_asr_retry_language picks
 * the language to force, and is_asr_retry_script_conflict judges the text that came back.
 */
#include "asr/transcript_checks.h"

#include <algorithm>
#include <string_view>

#include "asr/language_id.h"
#include "asr/qwen_asr_language.h"
#include "common/script_classes.h"
#include "common/utf8.h"

namespace captions {

namespace {

// Compared with the output of compact_lower_text, so entries must be lowercase and free of spaces
// and punctuation.
constexpr std::string_view kFillers[] = {
    "嗯", "啊", "哦", "呃", "唉", "嗯嗯", "啊啊", "哦哦", "음", "아", "어", "으",
    "응", "え", "あ", "うん", "ええ", "uh", "um", "ah", "oh", "hm", "hmm", "mm"};

bool is_compacted_away(char32_t cp) {
  return cp <= 0x20 || (cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) ||
         (cp >= 0x5B && cp <= 0x60) || (cp >= 0x7B && cp <= 0x7E) ||
         (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) || cp == 0xFEFF ||
         (cp >= 0xFF01 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20);
}

std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    utf8_next_code_point(s, pos);
    ++n;
  }
  return n;
}

}  // namespace

// Kept characters are copied as their original bytes, so only ASCII letters change: "Hmm..."
// becomes "hmm".
std::string compact_lower_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8_next_code_point(text, pos);
    if (!is_compacted_away(cp)) out.append(text, start, pos - start);
  }
  return ascii_lower(out);
}

bool is_hotword_dump_hallucination(const std::string& text,
                                   const std::vector<std::string>& hotwords) {
  if (hotwords.empty() || text.empty()) return false;
  const std::string lower_text = ascii_lower(text);
  std::vector<std::string> counted;
  std::size_t matched_bytes = 0;
  for (const auto& hotword : hotwords) {
    if (hotword.size() <= 2) continue;
    std::string lower = ascii_lower(hotword);
    // A hotword listed twice, or in different case, counts once; otherwise duplicates could reach
    // the minimum of four.
    if (std::find(counted.begin(), counted.end(), lower) != counted.end()) continue;
    if (lower_text.find(lower) == std::string::npos) continue;
    matched_bytes += lower.size();
    counted.push_back(std::move(lower));
  }
  if (counted.size() < 4) return false;
  const TextTally tally = tally_text(text);
  const std::size_t word_code_points = tally.cjk + tally.ascii_alnum;
  // Possible when the matched hotwords are in a script that neither tally covers; it also guards
  // the division below.
  if (word_code_points == 0) return false;
  // Bytes are set against code points, so Chinese hotwords weigh about three times as much as
  // ASCII ones. Four of two characters each make 24 bytes, which passes for a text of 43 word
  // characters (0.558) but not 44 (0.545).
  return static_cast<double>(matched_bytes) / static_cast<double>(word_code_points) > 0.55;
}

bool is_short_silence_hallucination(const std::string& text, double duration_s) {
  const std::string compact = compact_lower_text(text);
  // Comes before the length test: a text with nothing but punctuation is rejected however long the
  // utterance was.
  if (compact.empty()) return true;
  if (duration_s >= 0.75) return false;
  return std::find(std::begin(kFillers), std::end(kFillers), compact) != std::end(kFillers);
}

bool is_substantial_xasr_utterance(const std::string& text, double duration_s,
                                   const std::string& language) {
  if (duration_s < 1.2 || !is_xasr_supported_language(language)) return false;
  const TextTally tally = tally_text(text);
  const std::string lang = ascii_lower(language);
  if (lang == "zh" || lang == "zh-tw") return tally.cjk > 5;
  // Either measure is enough: three words, or twelve letters and digits for a few long words.
  return tally.words > 2 || tally.ascii_alnum > 11;
}

bool is_substantial_foreign_utterance(const std::string& text, double duration_s,
                                      const std::string& language) {
  const std::string lang = trim_lower(language);
  if (lang.empty() || lang == "none" || lang == "auto" || lang == "other") return false;
  if (is_xasr_supported_language(lang)) return false;
  if (duration_s < 0.4) return false;
  // Counts code points, not bytes, because a single kana or Hangul syllable already takes three
  // bytes.
  return code_point_count(compact_lower_text(text)) >= 2;
}

// Unlike canonical_language_code this folds Traditional Chinese into "zh" too; "yue" stays
// separate.
std::string normalize_retry_language(const std::string& code) {
  const std::string c = trim_lower(code);
  if (c == "zh-hans" || c == "zh-hant" || c == "zh-cn" || c == "zh-tw") return "zh";
  if (c == "en-us" || c == "en-gb") return "en";
  return c;
}

std::string language_script_family(const std::string& code) {
  const std::string c = normalize_retry_language(code);
  if (c == "zh" || c == "yue") return "cjk";
  if (c == "ja" || c == "ko" || c == "ru" || c == "th" || c == "hi" || c == "ar") return c;
  if (c == "en" || c == "fr" || c == "es" || c == "de" || c == "pt" || c == "it" || c == "vi" ||
      c == "id") {
    return "latin";
  }
  return {};
}

// A language the user fixed as source is decisive; only without one does the hint come into play.
// With hint "ja", a 1.3 s utterance detected as "zh" is retried as "ja".
std::string decide_asr_retry_language(const std::string& source_lang,
                                      const std::string& detected_lang,
                                      const std::string& hint_lang,
                                      const std::string& target_lang, double duration_s) {
  const std::string d = normalize_retry_language(detected_lang);
  if (d == "none") return {};

  const std::string s = normalize_retry_language(source_lang);
  if (!s.empty() && s != "auto") {
    // Forces the source only if the model has a name for it and the first pass found something
    // else, an empty detection included.
    if (!qwen_asr_language_name(s).empty() && s != d) return s;
    return {};
  }

  const std::string h = normalize_retry_language(hint_lang);
  // A hint is useful only for a language that the streaming recogniser does not cover and the
  // model can be told to use.
  if (h.empty() || h == "auto" || h == "other" || is_xasr_supported_language(h) ||
      qwen_asr_language_name(h).empty()) {
    return {};
  }
  const std::string t = normalize_retry_language(target_lang);
  // Short utterances are where the streaming recogniser mishears another
  // language as Chinese or English; English itself is never overridden.
  const bool short_zh = duration_s < 1.5 && d == "zh";
  const bool short_en = duration_s < 1.2 && d == "en";
  // At any length, a detected language that is neither the hint nor the target is doubted. Chinese
  // at 3 s with hint "ja" is retried for target "en", but kept for target "zh".
  const bool other_language = !d.empty() && d != "other" && d != h && d != t && d != "en";
  if (short_zh || short_en || other_language) return h;
  return {};
}

bool is_asr_retry_script_conflict(const std::string& retry_lang, const std::string& retry_text) {
  const std::string f = language_script_family(retry_lang);
  // An unknown family on either side proves nothing, so the retry is not called a conflict.
  if (f.empty()) return false;
  const std::string d = detect_dominant_language(retry_text);
  if (d.empty() || d == "other") return false;
  const std::string g = language_script_family(d);
  if (g.empty() || g == f) return false;
  // Latin letters turn up in any script (names, acronyms), and Japanese
  // text can be mostly kanji.
  if (g == "latin") return false;
  // This works one way only: a Japanese retry may read as Chinese, but a Chinese retry that comes
  // out as Japanese is a conflict.
  if (f == "ja" && g == "cjk") return false;
  return true;
}

}  // namespace captions
