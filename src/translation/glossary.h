#pragma once

#include <string>
#include <utility>
#include <vector>

namespace captions {

// A glossary term with its fixed rendering, or a term kept unchanged.
struct GlossaryEntry {
  std::string src;
  std::string tgt;
  bool keep = false;
};

// The (term, rendering) pairs of the entries whose term occurs in `text`,
// in glossary order.
std::vector<std::pair<std::string, std::string>> match_glossary_terms(
    const std::vector<GlossaryEntry>& glossary, const std::string& text);

}  // namespace captions
