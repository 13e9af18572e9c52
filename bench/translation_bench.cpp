// Costs paid on the worker thread before every translation request: choosing
// the glossary pairs for a sentence and building the prompt.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "translation/glossary.h"
#include "translation/hymt2_prompt.h"

namespace {

using captions::GlossaryEntry;

// Times glossary matching and prompt building on one fixed sentence, with a generated glossary in
// which every fourth index adds a Chinese entry, so that size 10 gives 13 entries and size 100
// gives 125.
std::vector<GlossaryEntry> make_glossary(int size) {
  std::vector<GlossaryEntry> glossary;
  for (int i = 0; i < size; ++i) {
    glossary.push_back({"term" + std::to_string(i), "rendering" + std::to_string(i), i % 5 == 0});
    if (i % 4 == 0) glossary.push_back({"术语" + std::to_string(i), "term", false});
  }
  return glossary;
}

const std::string kSentence =
    "So the plan for term3 and term17 is to ship the new pipeline next week, after the term42 "
    "review, and to keep 术语8 in the release notes for everyone who asked about it.";

void BM_MatchGlossaryTerms(benchmark::State& state) {
  const std::vector<GlossaryEntry> glossary = make_glossary(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(captions::match_glossary_terms(glossary, kSentence));
  }
  // Counts real entries, not the argument, so the rate is per entry compared: 1250 for argument
  // 1000.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(glossary.size()));
}
BENCHMARK(BM_MatchGlossaryTerms)->Arg(10)->Arg(100)->Arg(1000);

void BM_BuildHymt2Prompt(benchmark::State& state) {
  // Matching is done once, before the loop, so only the prompt building is timed.
  const auto pairs = captions::match_glossary_terms(make_glossary(100), kSentence);
  for (auto _ : state) {
    benchmark::DoNotOptimize(captions::build_hymt2_prompt(kSentence, "zh-TW", pairs, ""));
  }
}
BENCHMARK(BM_BuildHymt2Prompt);

}  // namespace
