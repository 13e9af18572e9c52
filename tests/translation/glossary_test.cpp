#include "translation/glossary.h"

#include <gtest/gtest.h>

namespace captions {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(MatchGlossaryTerms, AsciiTermsNeedWordBoundaries) {
  const std::vector<GlossaryEntry> glossary = {{"AI", "人工智能", false}};
  struct Case {
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"new ai tools", true},
      {"said", false},
      {"AI_model", false},
      {"AI2", false},
      {"2AI", false},
      {"ends with AI.", true},
      {"AI", true},
      {"AI\xE5\xB7\xA5\xE5\x85\xB7", true},          // "AI工具": a multibyte neighbour is a boundary
      {"\xE7\x94\xA8" "AI", true},                    // "用AI"
      {"said AI", true},                              // first occurrence fails, a later one matches
      {"A", false},                                   // term longer than the text
  };
  for (const Case& c : cases) {
    const Pairs expected = c.matches ? Pairs{{"AI", "人工智能"}} : Pairs{};
    EXPECT_EQ(match_glossary_terms(glossary, c.text), expected) << c.text;
  }
}

TEST(MatchGlossaryTerms, NonAsciiTermsAreExactSubstrings) {
  const std::vector<GlossaryEntry> glossary = {{"模型", "model", false}, {"Café", "cafe", false}};
  EXPECT_EQ(match_glossary_terms(glossary, "这个模型很好"), (Pairs{{"模型", "model"}}));
  EXPECT_EQ(match_glossary_terms(glossary, "模式"), Pairs{});
  // Case-sensitive: the text is not folded for non-ASCII terms.
  EXPECT_EQ(match_glossary_terms(glossary, "cafécafé"), Pairs{});
  EXPECT_EQ(match_glossary_terms(glossary, "xCaféx"), (Pairs{{"Café", "cafe"}}));
}

TEST(MatchGlossaryTerms, TrimsKeepsAndSkipsEntries) {
  const std::vector<GlossaryEntry> glossary = {
      {"  Kubernetes \t", " K8s ", false},  // trimmed on both sides
      {"Tallowin", "", true},               // keep: rendering is the term
      {"widget", "   ", false},             // blank rendering: skipped
      {"", "x", true},                      // blank term: skipped
      {"kubernetes", "other", false},       // different bytes from the first term: not a duplicate
      {"Kubernetes", "second", false},      // same term as the first: skipped
  };
  EXPECT_EQ(match_glossary_terms(glossary, "tallowin runs widget on kubernetes"),
            (Pairs{{"Kubernetes", "K8s"}, {"Tallowin", "Tallowin"}, {"kubernetes", "other"}}));
}

TEST(MatchGlossaryTerms, DuplicateTermsUseTheFirst) {
  const std::vector<GlossaryEntry> glossary = {
      {"Rust", "first", false}, {"Rust", "second", false}};
  EXPECT_EQ(match_glossary_terms(glossary, "rust belt"), (Pairs{{"Rust", "first"}}));
}

TEST(MatchGlossaryTerms, OverlappingTermsAllMatchInGlossaryOrder) {
  const std::vector<GlossaryEntry> glossary = {
      {"learning", "学习", false}, {"machine learning", "机器学习", false}};
  EXPECT_EQ(match_glossary_terms(glossary, "machine learning"),
            (Pairs{{"learning", "学习"}, {"machine learning", "机器学习"}}));
}

TEST(MatchGlossaryTerms, EmptyInputsGiveNothing) {
  EXPECT_TRUE(match_glossary_terms({}, "text").empty());
  EXPECT_TRUE(match_glossary_terms({{"a", "b", false}}, "").empty());
}

}  // namespace
}  // namespace captions
