/*
 * Guesses the language of a text from its code points and folds language codes into comparable
 * forms. A text is first tallied by script, which settles Chinese and the languages that have a
 * script of their own. What is left goes to a Latin-script scorer that adds points for letters,
 * elisions and stopwords into one Scores array indexed by LatinLang. The skip checks then compare
 * that answer, or a source code the caller already knows, with the target language. Between calls
 * only the stopword table is kept, built on first use.
 */
#include "asr/language_id.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "common/script_classes.h"
#include "common/utf8.h"

namespace captions {

namespace {

// Latin-script candidates, in the order that settles equal scores.
enum LatinLang { kEn, kFr, kEs, kDe, kPt, kIt, kVi, kId, kLatinCount };
constexpr std::array<const char*, kLatinCount> kLatinCodes = {"en", "fr", "es", "de",
                                                              "pt", "it", "vi", "id"};
// Points for one stopword hit, in LatinLang order. A single hit already reaches the minimum of 2
// in score_latin_language, so one clear word can decide a short text.
constexpr std::array<int, kLatinCount> kStopwordWeight = {2, 2, 2, 2, 2, 2, 3, 3};
using Scores = std::array<int, kLatinCount>;

// Entries of these lists must be lowercase and at most 10 bytes long: score_word looks words up
// byte for byte after lowercasing and gives up on longer ones. A word may stand in several lists.
constexpr std::string_view kEnStopwords[] = {
    "the", "and", "that", "have", "for", "not", "with", "you", "this", "but", "from", "they",
    "we", "are", "was", "were", "will", "would", "can", "our", "your", "about", "what",
    "which", "their", "there", "been", "today", "morning", "welcome", "thank", "thanks",
    "everyone", "hello", "good", "is", "it", "of", "to", "in", "a", "i", "here", "very",
    "because", "should", "could", "just", "now", "when", "how"};
constexpr std::string_view kFrStopwords[] = {
    "le", "la", "les", "des", "du", "un", "une", "est", "sont", "nous", "vous", "pour", "dans",
    "avec", "sur", "mais", "pas", "plus", "tout", "tous", "cette", "monsieur", "madame",
    "mesdames", "messieurs", "bonjour", "bonsoir", "merci", "très", "qui", "que", "être", "et",
    "aux", "ce", "ces", "son", "ses", "leur", "leurs", "notre", "votre"};
constexpr std::string_view kEsStopwords[] = {
    "el", "la", "los", "las", "un", "una", "que", "por", "para", "con", "del", "pero", "más",
    "como", "está", "están", "muy", "sobre", "todos", "todas", "nosotros", "hola", "gracias",
    "hoy", "son", "sus", "este", "esta", "también", "hablar", "nuestro", "nuestra", "tiene",
    "tenemos", "puede", "pueden", "entre", "desde", "todo", "donde"};
constexpr std::string_view kDeStopwords[] = {
    "der", "die", "das", "und", "ich", "nicht", "ist", "ein", "eine", "einen", "einem", "wir",
    "sie", "mit", "auf", "für", "von", "den", "dem", "auch", "sich", "aber", "werden", "sind",
    "sehr", "vielen", "dank", "hier", "oder", "dass", "als", "wie", "bei", "noch", "nur",
    "nach", "über", "schön", "hallo", "guten"};
constexpr std::string_view kPtStopwords[] = {
    "não", "com", "para", "uma", "que", "dos", "das", "nos", "nas", "como", "mais", "por",
    "isso", "você", "vocês", "muito", "obrigado", "obrigada", "olá", "também", "está", "são",
    "aqui", "sobre", "hoje", "bem", "seus", "nossa", "nosso", "estamos", "temos", "pelo",
    "pela", "entre", "quando", "pode", "podem", "então", "foi", "ser"};
constexpr std::string_view kItStopwords[] = {
    "il", "lo", "gli", "della", "delle", "dello", "che", "non", "per", "con", "sono", "siamo",
    "questo", "questa", "questi", "queste", "anche", "molto", "grazie", "buongiorno",
    "buonasera", "ciao", "tutti", "tutte", "come", "più", "nel", "nella", "sul", "sulla",
    "essere", "abbiamo", "nostro", "nostra", "degli", "dei", "una", "uno", "poi"};
constexpr std::string_view kViStopwords[] = {
    "của", "không", "những", "trong", "với", "người", "được", "này", "chúng", "tôi", "các",
    "một", "cho", "và", "là", "có", "để", "khi", "từ", "về", "đã", "sẽ", "đang", "xin", "chào",
    "cảm", "ơn"};
constexpr std::string_view kIdStopwords[] = {
    "yang", "dan", "di", "ini", "itu", "untuk", "dengan", "tidak", "adalah", "dari", "pada",
    "kami", "kita", "saya", "anda", "akan", "bisa", "dalam", "juga", "atau", "mereka", "oleh",
    "sebagai", "selamat", "terima", "kasih", "hari", "bahwa", "sudah", "lebih", "sangat",
    "karena", "namun", "tetapi", "bukan", "dapat"};

// Whole words with a plain apostrophe; score_latin_language has already turned the typographic one
// into it.
constexpr std::string_view kEnContractions[] = {
    "i'm",   "it's",  "i've",  "don't", "we're",  "can't",  "won't",
    "let's", "we've", "isn't", "you're", "that's", "aren't", "there's"};

// Word -> bit mask of the stopword lists it belongs to (bit = LatinLang).
const std::unordered_map<std::string_view, std::uint8_t>& stopword_table() {
  // Built once, on the first call. The keys are views of string literals, which live as long as
  // the process.
  static const auto table = [] {
    std::unordered_map<std::string_view, std::uint8_t> t;
    auto add = [&t](LatinLang lang, auto const& words) {
      // A word shared by lists collects one bit from each: "la" is French (bit 1) and Spanish (bit
      // 2), so its mask is 6. Eight languages fill the eight bits, so a ninth needs a wider type.
      for (std::string_view w : words) t[w] |= static_cast<std::uint8_t>(1u << lang);
    };
    add(kEn, kEnStopwords);
    add(kFr, kFrStopwords);
    add(kEs, kEsStopwords);
    add(kDe, kDeStopwords);
    add(kPt, kPtStopwords);
    add(kIt, kItStopwords);
    add(kVi, kViStopwords);
    add(kId, kIdStopwords);
    return t;
  }();
  return table;
}

// Covers the capitals that matter to the scorer, not all of Unicode. In Latin-1 a capital lies
// 0x20 below its small letter (0xC9 becomes 0xE9); 0xD7 is the multiplication sign and must stay
// as it is.
char32_t latin_lower(char32_t cp) {
  if (cp >= U'A' && cp <= U'Z') return cp + 0x20;
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  switch (cp) {
    case 0x102:  // Ă
    case 0x110:  // Đ
    case 0x152:  // Œ
    case 0x1A0:  // Ơ
    case 0x1AF:  // Ư
      return cp + 1;
    default:
      break;
  }
  // In this Vietnamese range capitals are even and the small letter follows directly, so 0x1EA0
  // becomes 0x1EA1.
  if (cp >= 0x1EA0 && cp <= 0x1EF8 && cp % 2 == 0) return cp + 1;
  return cp;
}

// 0xD7 and 0xF7 are the multiplication and division signs, which lie among the letters but must
// end a word.
bool is_latin_extended_letter(char32_t cp) {
  return (cp >= 0x1E00 && cp <= 0x1EFF) || (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7);
}

// Has no four-byte form: its caller passes only letters, which end at 0x1EFF. For example 0xE9
// becomes the bytes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Expects a lowercased code point and runs for each letter, so repeated marks add up. Letters
// typical of one language earn the most; shared ones give a few points to several. A lone é gives
// four languages 1 point each, which decides nothing by itself.
void add_letter_scores(char32_t cp, Scores& s) {
  switch (cp) {
    case 0xF1: s[kEs] += 5; return;                              // ñ
    case 0x153: s[kFr] += 5; return;                             // œ
    case 0xDF: s[kDe] += 6; return;                              // ß
    case 0xE4: case 0xF6: case 0xFC: s[kDe] += 3; return;        // ä ö ü
    case 0xE3: case 0xF5: s[kPt] += 5; return;                   // ã õ
    case 0xE7: case 0xE2: case 0xEA: case 0xF4:                  // ç â ê ô
      s[kFr] += 2;
      s[kPt] += 2;
      return;
    case 0xE0:                                                   // à
      s[kFr] += 2;
      s[kIt] += 2;
      s[kPt] += 1;
      return;
    case 0xE8:                                                   // è
      s[kFr] += 2;
      s[kIt] += 2;
      return;
    case 0xEC: case 0xF2: s[kIt] += 2; return;                   // ì ò
    case 0xE9:                                                   // é
      s[kEs] += 1;
      s[kFr] += 1;
      s[kPt] += 1;
      s[kIt] += 1;
      return;
    case 0xE1: case 0xED: case 0xF3: case 0xFA:                  // á í ó ú
      s[kEs] += 1;
      s[kPt] += 1;
      return;
    case 0xEB: case 0xEE: case 0xEF: case 0xF9: case 0xFB:       // ë î ï ù û
      s[kFr] += 2;
      return;
    case 0x103: case 0x111: case 0x1A1: case 0x1B0:              // ă đ ơ ư
      s[kVi] += 5;
      return;
    default:
      if (cp >= 0x1EA0 && cp <= 0x1EF9) s[kVi] += 5;
      return;
  }
}

// Expects a non-empty lowercased word. The rules add up, so one word can score as an elision for
// two languages at once.
void score_word(std::string_view w, Scores& s) {
  const bool has_apostrophe = w.find('\'') != std::string_view::npos;
  if (has_apostrophe && std::find(std::begin(kEnContractions), std::end(kEnContractions), w) !=
                            std::end(kEnContractions)) {
    s[kEn] += 3;
  }
  // Elision after a single letter; the length test asks for something behind the apostrophe.
  // "l'homme" gives French 2 and Italian 1.
  if (w.size() >= 3 && w[1] == '\'') {
    switch (w[0]) {
      case 'c': case 'd': case 'l':
        s[kFr] += 2;
        s[kIt] += 1;
        break;
      case 'j': case 'n': case 's':
        s[kFr] += 2;
        break;
      default:
        break;
    }
  }
  if (w.starts_with("qu'")) s[kFr] += 3;
  if (w.starts_with("dell'") || w.starts_with("all'") || w.starts_with("nell'")) s[kIt] += 3;
  // No stopword carries an apostrophe or is longer than "buongiorno".
  if (has_apostrophe || w.size() > 10) return;
  const auto& table = stopword_table();
  if (const auto it = table.find(w); it != table.end()) {
    for (int lang = 0; lang < kLatinCount; ++lang) {
      // A shared word pays every language whose bit is set: "la" gives French and Spanish 2 points
      // each and leaves them level.
      if (it->second & (1u << lang)) s[lang] += kStopwordWeight[lang];
    }
  }
}

// One of these among the Han characters is enough for detect_dominant_language to answer "yue"
// instead of "zh".
constexpr char32_t kCantoneseMarkers[] = {0x4F62, 0x5187, 0x5481, 0x5497, 0x5514, 0x5572,
                                          0x55BA, 0x55F0, 0x5605, 0x5622, 0x569F, 0x7540};

// A code point is counted under one script at most, except that cantonese is a subset of han.
// Digits, punctuation and other scripts are not counted.
struct ScriptCounts {
  std::size_t kana = 0, hangul = 0, cyrillic = 0, arabic = 0, devanagari = 0, thai = 0, han = 0,
              cantonese = 0, latin = 0;
};

void count_script(char32_t cp, ScriptCounts& c) {
  if (cp >= 0x3040 && cp <= 0x30FF) {
    ++c.kana;
  } else if ((cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0x1100 && cp <= 0x11FF)) {
    ++c.hangul;
  } else if (cp >= 0x0400 && cp <= 0x052F) {
    ++c.cyrillic;
  } else if ((cp >= 0x0600 && cp <= 0x06FF) || (cp >= 0x0750 && cp <= 0x077F) ||
             (cp >= 0x08A0 && cp <= 0x08FF)) {
    ++c.arabic;
  } else if (cp >= 0x0900 && cp <= 0x097F) {
    ++c.devanagari;
  } else if (cp >= 0x0E00 && cp <= 0x0E7F) {
    ++c.thai;
  } else if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
             (cp >= 0xF900 && cp <= 0xFAFF)) {
    ++c.han;
    if (std::find(std::begin(kCantoneseMarkers), std::end(kCantoneseMarkers), cp) !=
        std::end(kCantoneseMarkers)) {
      ++c.cantonese;
    }
  } else if ((cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') ||
             is_latin_extended_letter(cp)) {
    ++c.latin;
  }
}

// A script wins over Latin and Han when it has at least two code points and
// is at least as frequent as either.
bool script_dominates(std::size_t n, const ScriptCounts& c) {
  return n >= 2 && n >= c.latin && n >= c.han;
}

}  // namespace

// One pass over the text: letters score at once and also build up the current word, and other
// characters end it. "Merci pour la soirée" gives French 2 + 2 + 2 for the stopwords and 1 for é,
// 7 in all, against 3 for Spanish, so the answer is "fr".
std::string score_latin_language(const std::string& text) {
  Scores scores{};
  bool accented = false;
  std::string word;
  auto end_word = [&] {
    if (!word.empty()) score_word(word, scores);
    word.clear();
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = latin_lower(utf8_next_code_point(text, pos));
    if ((cp >= U'a' && cp <= U'z') || is_latin_extended_letter(cp)) {
      if (cp >= 0x80) accented = true;
      append_utf8(word, cp);
      add_letter_scores(cp, scores);
    } else if (cp == U'\'' || cp == 0x2019) {
      // An apostrophe before any letter is an opening quote; keeping it would stop the word from
      // matching the stopword table.
      if (word.empty()) continue;
      word.push_back('\'');
    } else {
      end_word();
      if (cp == 0xBF || cp == 0xA1) scores[kEs] += 5;  // ¿ ¡
    }
  }
  // A text that ends in a letter has its last word still waiting to be scored.
  end_word();

  // Accented letters speak against English, but a borrowed word should not rule it out, so the
  // cost is one stopword. "café is good" has 4 - 2 = 2 points for English, still ahead of the 1
  // that é gives others.
  if (scores[kEn] > 0 && accented) scores[kEn] = std::max(0, scores[kEn] - 2);

  int best = 0;
  for (int lang = 1; lang < kLatinCount; ++lang) {
    if (scores[lang] > scores[best]) best = lang;
  }
  const int top = scores[best];
  // A shared top score counts as no answer, so which of the tied languages the loop settled on
  // does not matter.
  if (top < 2 || std::count(scores.begin(), scores.end(), top) > 1) return "other";
  return kLatinCodes[best];
}

// The order of the tests matters: Japanese mixes kana with Han characters, so it must be
// recognised before the Chinese test can claim the text.
std::string detect_dominant_language(const std::string& text) {
  if (text.empty()) return "other";
  ScriptCounts c;
  std::size_t pos = 0;
  while (pos < text.size()) count_script(utf8_next_code_point(text, pos), c);

  // A fifth of kana is enough: 2 kana beside 8 Han characters is "ja", beside 9 it is not. Latin
  // letters are not weighed here, nor for Korean.
  if (c.kana >= 2 && 4 * c.kana >= c.han) return "ja";
  if (c.hangul >= 2 && c.hangul >= c.han) return "ko";
  if (script_dominates(c.cyrillic, c)) return "ru";
  if (script_dominates(c.arabic, c)) return "ar";
  if (script_dominates(c.thai, c)) return "th";
  if (script_dominates(c.devanagari, c)) return "hi";
  // Nothing left to judge: only digits, punctuation, uncounted scripts or a stray letter of
  // another script.
  if (c.han == 0 && c.latin == 0) return "other";
  // A Han character carries more text than a Latin letter and counts threefold: 2 of them outweigh
  // 6 Latin letters, but not 7.
  if (c.han > 0 && 3 * c.han >= c.latin) return c.cantonese > 0 ? "yue" : "zh";
  return score_latin_language(text);
}

bool should_skip_same_language(const std::string& text, const std::string& target_lang) {
  const std::string d = detect_dominant_language(text);
  // Without a clear answer the text is translated.
  if (d == "other") return false;
  const std::string t = ascii_lower(target_lang);
  if (t == "zh-cn" || t == "zh-hans" || t == "zh") return d == "zh";
  // The detector answers "zh" for Simplified and Traditional text alike, so it cannot show that
  // the text is already Traditional.
  if (t == "zh-tw" || t == "zh-hant") return false;
  if (t == "yue") return d == "yue";
  if (t == "en" || t == "en-us" || t == "en-gb") return d == "en";
  return d == t;
}

// Compares case-sensitively, so the code must be trimmed and lowercased before. The Chinese
// variants come before the general cut at the dash, which would turn "zh-tw" into "zh"; "pt-br"
// does become "pt" there.
std::string canonical_language_code(const std::string& code) {
  if (code == "zh" || code == "zh-hans" || code == "zh-cn") return "zh";
  if (code == "zh-hant" || code == "zh-tw" || code == "zh-hk") return "zh-tw";
  if (code == "yue" || code == "yue-cn" || code == "yue-hk") return "yue";
  if (code == "en" || code.starts_with("en-")) return "en";
  if (const auto dash = code.find('-'); dash != std::string::npos) return code.substr(0, dash);
  return code;
}

bool should_skip_same_language_with_known_source(const std::string& text,
                                                 const std::string& source_lang,
                                                 const std::string& target_lang) {
  const std::string s = trim_lower(source_lang);
  // These values name no language, so the text itself has to decide.
  if (s.empty() || s == "other" || s == "auto" || s == "none") {
    return should_skip_same_language(text, target_lang);
  }
  const std::string t = trim_lower(target_lang);
  if (t.empty()) return false;
  // Simplified and Traditional stay apart here, so "zh" to "zh-tw" is translated, while "zh-tw" to
  // "zh-hk" is skipped.
  return canonical_language_code(s) == canonical_language_code(t);
}

bool is_xasr_supported_language(const std::string& code) {
  const std::string c = ascii_lower(code);
  // Codes are neither trimmed nor folded: "en-us" and "zh-cn" are not accepted, so callers
  // normalise first where they need to.
  return c == "zh" || c == "zh-tw" || c == "en";
}

}  // namespace captions
