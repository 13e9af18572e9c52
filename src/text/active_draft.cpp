#include "text/active_draft.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "common/script_classes.h"
#include "common/utf8.h"
#include "text/draft_chars.h"

namespace captions {

namespace {

// How far into the streaming text's code points the committed prefix
// reaches, or nothing when the recogniser has revised it beyond recognition.
bool find_prefix_end(const std::string& t, const std::string& c, const CodePoints& text_cps,
                     const CodePoints& prefix_cps, std::size_t* end) {
  if (std::string_view(t).substr(0, c.size()) == c) {
    // Split where the prefix's bytes end. This equals the prefix's code
    // point count except when the prefix ends in a truncated sequence that
    // the longer text completes.
    const auto it = std::lower_bound(
        text_cps.begin(), text_cps.end(), c.size(),
        [](const std::pair<char32_t, std::size_t>& cp, std::size_t offset) {
          return cp.second < offset;
        });
    *end = static_cast<std::size_t>(it - text_cps.begin());
    return true;
  }
  std::size_t agree = 0;
  const std::size_t limit = std::min(text_cps.size(), prefix_cps.size());
  while (agree < limit && text_cps[agree].first == prefix_cps[agree].first) ++agree;
  // A revised prefix still applies when at least 60 % of it agrees.
  if (prefix_cps.size() < 3 || agree * 10 < prefix_cps.size() * 6) return false;
  *end = prefix_cps.size();
  return true;
}

bool is_ascii_digit(char32_t cp) { return cp >= U'0' && cp <= U'9'; }

// Index of the first sentence end among the first 16 code points, or
// cps.size() when there is none. A full stop between two digits is a
// decimal point unless it ends the text.
std::size_t first_sentence_end(const CodePoints& cps) {
  const std::size_t window = std::min<std::size_t>(cps.size(), 16);
  for (std::size_t i = 0; i < window; ++i) {
    const char32_t cp = cps[i].first;
    if (!is_sentence_end(cp)) continue;
    if (cp == U'.' && i > 0 && i + 1 < cps.size() && is_ascii_digit(cps[i - 1].first) &&
        is_ascii_digit(cps[i + 1].first)) {
      continue;
    }
    return i;
  }
  return cps.size();
}

}  // namespace

ActiveDraft extract_active_draft(const std::string& text, const std::string& committed_prefix,
                                 bool keep_sentence_tail) {
  const std::string t = trim_whitespace(text);
  const std::string c = trim_whitespace(committed_prefix);
  if (c.empty()) return {t, false};
  if (t.empty()) return {{}, true};

  const CodePoints text_cps = utf8_code_points(t);
  const CodePoints prefix_cps = utf8_code_points(c);
  std::size_t n = 0;
  if (!find_prefix_end(t, c, text_cps, prefix_cps, &n)) return {t, false};
  if (n >= text_cps.size()) return {{}, true};

  // The prefix ended inside a word that has grown since: the rest of that
  // word belongs to what was committed.
  if (n > 0 && is_ascii_alnum(text_cps[n - 1].first) && is_ascii_alnum(text_cps[n].first)) {
    while (n < text_cps.size() && is_ascii_alnum(text_cps[n].first)) ++n;
    if (n >= text_cps.size()) return {{}, true};
  }

  std::string draft = strip_leading_separators(std::string_view(t).substr(text_cps[n].second));
  if (draft.empty()) return {{}, true};

  if (!is_sentence_end(prefix_cps.back().first) && !keep_sentence_tail) {
    const CodePoints draft_cps = utf8_code_points(draft);
    const std::size_t end = first_sentence_end(draft_cps);
    if (end + 1 == draft_cps.size()) return {{}, true};
    if (end < draft_cps.size()) {
      draft = strip_leading_separators(std::string_view(draft).substr(draft_cps[end + 1].second));
    }
  }
  return {std::move(draft), true};
}

}  // namespace captions
