#include "translation/glossary.h"

#include <set>

#include "common/utf8.h"

namespace captions {
namespace {

bool has_non_ascii(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Letters, digits and '_' join words; everything else (including every byte
// of a multibyte UTF-8 character) separates them.
bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool occurs_as_word(const std::string& haystack, const std::string& needle) {
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    const bool left_ok = at == 0 || !is_word_byte(haystack[at - 1]);
    const std::size_t end = at + needle.size();
    const bool right_ok = end == haystack.size() || !is_word_byte(haystack[end]);
    if (left_ok && right_ok) return true;
  }
  return false;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> match_glossary_terms(
    const std::vector<GlossaryEntry>& glossary, const std::string& text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (glossary.empty() || text.empty()) return pairs;

  const std::string lowered_text = ascii_lower(text);
  std::set<std::string> taken;
  for (const GlossaryEntry& entry : glossary) {
    std::string term = trim_whitespace(entry.src);
    std::string rendering = entry.keep ? term : trim_whitespace(entry.tgt);
    if (term.empty() || rendering.empty() || taken.count(term) != 0) continue;

    // Word boundaries only make sense for ASCII terms; CJK and accented
    // terms are matched as exact substrings.
    const bool matched = has_non_ascii(term)
                             ? text.find(term) != std::string::npos
                             : occurs_as_word(lowered_text, ascii_lower(term));
    if (!matched) continue;
    taken.insert(term);
    pairs.emplace_back(std::move(term), std::move(rendering));
  }
  return pairs;
}

}  // namespace captions
