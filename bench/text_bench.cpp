// Cost of the caption text rules that run on every audio block, on drafts
// of the length the streaming recogniser reports mid-sentence.
#include <benchmark/benchmark.h>

#include <string>

#include "asr/language_id.h"
#include "text/active_draft.h"
#include "text/commit_points.h"

namespace captions {
namespace {

// ~120 and ~390 bytes of English; ~120 and ~390 bytes of Chinese (3 bytes a
// character).
const std::string kEnglishShort =
    "Thanks everyone for joining this morning. We will start with the budget review and then "
    "move on to hiring";
const std::string kEnglishLong =
    "Thanks everyone for joining this morning. We will start with the budget review, then move "
    "on to the hiring plan for the next quarter, and finally Dr. Smith will walk us through the "
    "results of the 3.5 release. If anyone has questions, please hold them until the end, "
    "because we only have the room for forty minutes and there is a lot to get through today";
const std::string kChineseShort = "大家早上好，欢迎参加今天的会议。我们先讨论预算，然后再看招聘计划和下季度";
const std::string kChineseLong =
    "大家早上好，欢迎参加今天的会议。我们先讨论一下上个季度的预算执行情况，然后再看下个季度的招聘计划。"
    "最后请李博士给我们介绍一下新版本的测试结果。如果大家有问题，请在最后统一提出，因为我们只有四十分钟的时间，"
    "今天要讨论的内容比较多，所以请大家";

const std::string* const kTexts[] = {&kEnglishShort, &kEnglishLong, &kChineseShort,
                                     &kChineseLong};

void set_label(benchmark::State& state, const std::string& text) {
  const bool chinese = &text == &kChineseShort || &text == &kChineseLong;
  state.SetLabel(std::string(chinese ? "zh " : "en ") + std::to_string(text.size()) + " B");
}

void BM_ExtractActiveDraft(benchmark::State& state) {
  const std::string& text = *kTexts[state.range(0)];
  // The committed prefix is the first sentence, as after one commit.
  const std::string prefix = text.substr(0, text.size() / 3);
  for (auto _ : state) {
    benchmark::DoNotOptimize(extract_active_draft(text, prefix, false));
  }
  set_label(state, text);
}

void BM_ExtractActiveDraftRevised(benchmark::State& state) {
  const std::string& text = *kTexts[state.range(0)];
  // The recogniser revised the last character of the committed prefix.
  std::string prefix = text.substr(0, text.size() / 3);
  prefix.back() = prefix.back() == 'x' ? 'y' : 'x';
  for (auto _ : state) {
    benchmark::DoNotOptimize(extract_active_draft(text, prefix, false));
  }
  set_label(state, text);
}

void BM_FindDraftCommitPoint(benchmark::State& state) {
  const std::string& text = *kTexts[state.range(0)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_draft_commit_point(text, true));
  }
  set_label(state, text);
}

void BM_DetectDominantLanguage(benchmark::State& state) {
  const std::string& text = *kTexts[state.range(0)];
  for (auto _ : state) {
    benchmark::DoNotOptimize(detect_dominant_language(text));
  }
  set_label(state, text);
}

BENCHMARK(BM_ExtractActiveDraft)->DenseRange(0, 3);
BENCHMARK(BM_ExtractActiveDraftRevised)->DenseRange(0, 3);
BENCHMARK(BM_FindDraftCommitPoint)->DenseRange(0, 3);
BENCHMARK(BM_DetectDominantLanguage)->DenseRange(0, 3);

}  // namespace
}  // namespace captions
