/*
 * Drives run_streaming_translation against a scripted backend and checks the request it builds,
 * the callbacks it makes, the result it returns and how it uses the GPU turn. Each backend is
 * loaded with deltas and a result, the driver runs it, and the test then reads back what the
 * backend and a Recorder saw. GpuGate is one instance shared by the whole process, so a test has
 * to leave it free for the next one. The last test checks the merge rules on their own, without a
 * backend.
 */
#include "translation/streaming_translation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "translation/gpu_gate.h"
#include "translation/gpu_sharing.h"
#include "translation/hymt2_prompt.h"

namespace captions {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Plays a fixed list of deltas, then returns a fixed result; records what it
// was asked and whether it held the GPU turn while running.
class ScriptedBackend : public ITranslationBackend {
 public:
  std::vector<std::string> deltas;
  std::chrono::milliseconds delta_gap{0};
  TranslationResult result;
  bool throw_after_deltas = false;

  TranslationRequest seen_request;
  // Sampled once at the start of translate(), because the turn is already given back by the time
  // the driver returns.
  bool gate_busy_while_running = false;
  // Both times keep their default value when no delta is played, so a span computed from them
  // needs a non-empty script.
  Clock::time_point first_delta_at{};
  Clock::time_point last_delta_at{};

  bool is_ready() override { return true; }
  void cancel() override {}
  void shutdown() override {}

  // Polls for cancellation before each delta, so a cancel seen on the first poll delivers nothing.
  // With an empty script it never polls, and the scripted result comes back whatever the cancel
  // callback would say.
  TranslationResult translate(const TranslationRequest& request,
                              const std::function<void(const std::string&)>& on_delta,
                              const std::function<bool()>& cancelled) override {
    seen_request = request;
    gate_busy_while_running = GpuGate::instance().snapshot().busy;
    for (std::size_t i = 0; i < deltas.size(); ++i) {
      if (cancelled && cancelled()) return TranslationResult{false, true, "", 0.0, ""};
      // The gap lies only between deltas: n deltas take at least n - 1 gaps, and the first one
      // arrives at once.
      if (i > 0) std::this_thread::sleep_for(delta_gap);
      last_delta_at = Clock::now();
      if (i == 0) first_delta_at = last_delta_at;
      on_delta(deltas[i]);
    }
    if (throw_after_deltas) throw std::runtime_error("backend blew up");
    return result;
  }
};

// The fields are ok, cancelled, text, first-token milliseconds and error. The 12.5 is an arbitrary
// marker that a test looks for in the driver's output.
TranslationResult ok_result(const std::string& text) { return {true, false, text, 12.5, ""}; }

// The callbacks capture this, so a Recorder must stay alive and in place until the run that uses
// them has returned.
struct Recorder {
  std::vector<std::string> progress;
  std::vector<std::string> merged;
  std::function<void(const std::string&)> on_progress() {
    return [this](const std::string& s) { progress.push_back(s); };
  }
  std::function<void(const std::string&)> on_merged() {
    return [this](const std::string& s) { merged.push_back(s); };
  }
};

// No turn is ever recorded here, so tests that use it have no history and can share it.
const TranslationContextWindow kEmptyWindow(5, 2, 2400, 30000);

TEST(RunStreamingTranslation, BuildsRequestFromPromptWindowAndGlossary) {
  TranslationContextWindow window(5, 2, 2400, 30000);
  window.record_turn("zh", "first", "第一", 1000);
  window.record_turn("zh", "second", "第二", 2000);
  const std::vector<GlossaryEntry> glossary = {{"GPU", "显卡", false}, {"CPU", "处理器", false}};

  struct Case {
    std::string target;
    bool draft;
    std::size_t messages;
    int max_tokens;
  };
  // Two recorded turns give four history messages, and the prompt makes five. "ZH " with its
  // capitals and trailing space must still find the "zh" history, while "ja" has none and sends
  // the prompt alone. Only the draft flag changes the token limit, from 220 to 160.
  const Case cases[] = {{"zh", false, 5, 220}, {"ZH ", true, 5, 160}, {"ja", false, 1, 220}};
  for (const Case& c : cases) {
    ScriptedBackend backend;
    backend.result = ok_result("x");
    const StreamingTranslationResult out = run_streaming_translation(
        backend, "the GPU is hot", c.target, glossary, window, c.draft, nullptr, {}, {}, {});
    // Only the GPU entry is expected, since CPU does not occur in the source text.
    const std::string expected_prompt =
        build_hymt2_prompt("the GPU is hot", c.target, {{"GPU", "显卡"}}, "");
    EXPECT_EQ(out.prompt, expected_prompt);
    const TranslationRequest& request = backend.seen_request;
    // Fatal on a mismatch, because the checks below index into the messages.
    ASSERT_EQ(request.messages.size(), c.messages) << c.target;
    EXPECT_EQ(request.max_tokens, c.max_tokens);
    EXPECT_EQ(request.draft, c.draft);
    EXPECT_EQ(request.messages.back().role, "user");
    EXPECT_EQ(request.messages.back().content, expected_prompt);
    if (c.messages == 5) {
      const std::vector<std::pair<std::string, std::string>> history = {
          {"user", "first"}, {"assistant", "第一"}, {"user", "second"}, {"assistant", "第二"}};
      for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(request.messages[i].role, history[i].first);
        EXPECT_EQ(request.messages[i].content, history[i].second);
      }
    }
  }
}

TEST(RunStreamingTranslation, FinalModeReportsThrottledTrimmedProgress) {
  ScriptedBackend backend;
  std::string whole;
  // Thirty deltas with 10 ms gaps span at least 290 ms, more than two 120 ms intervals. That
  // leaves room for a report after the first one; at exactly 290 ms the limit is 1 + 290 / 120, so
  // three reports.
  for (int i = 0; i < 30; ++i) {
    backend.deltas.push_back(" w" + std::to_string(i));
    whole += backend.deltas.back();
  }
  backend.delta_gap = 10ms;
  backend.result = ok_result("");  // falls back to the accumulated deltas
  Recorder recorder;
  const StreamingTranslationResult out = run_streaming_translation(
      backend, "text", "en", {}, kEmptyWindow, false, nullptr, recorder.on_merged(), {},
      recorder.on_progress());

  ASSERT_TRUE(out.ok);
  // Every delta starts with a space, so trimming the joined text drops just the first character.
  EXPECT_EQ(out.text, whole.substr(1));
  EXPECT_DOUBLE_EQ(out.first_token_ms, 12.5);
  EXPECT_TRUE(backend.gate_busy_while_running);
  EXPECT_FALSE(GpuGate::instance().snapshot().busy);
  EXPECT_TRUE(recorder.merged.empty());

  // The first delta always reports; later reports are at least 120 ms apart,
  // so the number of calls is bounded by the span of the deltas.
  ASSERT_GE(recorder.progress.size(), 2u);
  EXPECT_EQ(recorder.progress.front(), "w0");
  const double span_ms =
      std::chrono::duration<double, std::milli>(backend.last_delta_at - backend.first_delta_at).count();
  EXPECT_LE(static_cast<double>(recorder.progress.size()), 1.0 + span_ms / 120.0);
  for (std::size_t i = 1; i < recorder.progress.size(); ++i) {
    // Reports carry the text accumulated so far, not the latest delta, so each must be longer than
    // the one before.
    EXPECT_GT(recorder.progress[i].size(), recorder.progress[i - 1].size());
    EXPECT_EQ(out.text.rfind(recorder.progress[i], 0), 0u) << "a prefix of the whole translation";
  }
}

TEST(RunStreamingTranslation, DraftModeMergesThroughPrevious) {
  struct Case {
    std::string previous;
    std::string answer;
    bool cancel_at_end;
    std::string expected_previous;
    std::vector<std::string> expected_merged;
  };
  const Case cases[] = {
      {"old draft", " new draft ", false, "new draft", {"new draft"}},
      {"same", "  same ", false, "same", {}},       // unchanged: no callback
      {"kept", "   ", false, "kept", {}},           // empty answer keeps the old one
      {"kept", "newer", true, "kept", {}},          // cancelled by the end: not merged
  };
  for (const Case& c : cases) {
    ScriptedBackend backend;  // no deltas: the driver's final check is the only cancel poll
    backend.result = ok_result(c.answer);
    Recorder recorder;
    // A copy, because the driver writes the merged draft back through the pointer and the case is
    // const.
    std::string previous = c.previous;
    const auto out = run_streaming_translation(
        backend, "text", "en", {}, kEmptyWindow, true, &previous, recorder.on_merged(),
        [&] { return c.cancel_at_end; }, recorder.on_progress());
    // Success follows the backend's result: a cancel noticed only at the end blocks the merge but
    // does not turn the run into a failure.
    EXPECT_TRUE(out.ok) << c.answer;
    EXPECT_EQ(previous, c.expected_previous) << c.answer;
    EXPECT_EQ(recorder.merged, c.expected_merged) << c.answer;
    EXPECT_TRUE(recorder.progress.empty());
  }
}

TEST(RunStreamingTranslation, DraftModeNeverReportsProgress) {
  ScriptedBackend backend;
  // In final mode the first delta would be reported at once, so an empty progress list here comes
  // from the draft flag and not from throttling.
  backend.deltas = {"a", " b", " c"};
  backend.result = ok_result("a b c");
  Recorder recorder;
  const auto out = run_streaming_translation(backend, "text", "en", {}, kEmptyWindow, true, nullptr,
                                             recorder.on_merged(), {}, recorder.on_progress());
  EXPECT_EQ(out.text, "a b c");
  EXPECT_TRUE(recorder.progress.empty());
  EXPECT_TRUE(recorder.merged.empty()) << "no previous slot, nothing to merge";
}

TEST(RunStreamingTranslation, FailuresAndCancellationAreCarriedThrough) {
  ScriptedBackend failing;
  failing.result = TranslationResult{false, false, "", 3.0, "status=500"};
  std::string previous = "old";
  auto out = run_streaming_translation(failing, "text", "en", {}, kEmptyWindow, true, &previous, {},
                                       {}, {});
  EXPECT_FALSE(out.ok);
  EXPECT_FALSE(out.cancelled);
  EXPECT_EQ(out.error, "status=500");
  EXPECT_DOUBLE_EQ(out.first_token_ms, 3.0);
  // The prompt is filled in even when the backend fails.
  EXPECT_FALSE(out.prompt.empty());
  EXPECT_EQ(previous, "old");

  ScriptedBackend cancelling;
  cancelling.deltas = {"a", "b"};
  // The callback is true from the very first poll, so neither delta gets through and the text
  // stays empty.
  out = run_streaming_translation(cancelling, "text", "en", {}, kEmptyWindow, false, nullptr, {},
                                  [] { return true; }, {});
  EXPECT_TRUE(out.cancelled);
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(out.error.empty());
  EXPECT_TRUE(out.text.empty());
  EXPECT_FALSE(GpuGate::instance().snapshot().busy);
}

TEST(RunStreamingTranslation, ThrowingBackendStillReleasesTheGate) {
  ScriptedBackend backend;
  // The exception comes after a delta has been delivered, so the gate has to be released from the
  // middle of a running translation.
  backend.deltas = {"partial"};
  backend.throw_after_deltas = true;
  EXPECT_THROW(run_streaming_translation(backend, "text", "en", {}, kEmptyWindow, false, nullptr, {},
                                         {}, {}),
               std::runtime_error);
  EXPECT_TRUE(backend.gate_busy_while_running);
  const GpuGate::Snapshot state = GpuGate::instance().snapshot();
  EXPECT_FALSE(state.busy);
  EXPECT_FALSE(state.measuring);
}

TEST(RunStreamingTranslation, RunsWithoutTurnWhenSynthesisHoldsTheGpu) {
  // The synthesis side keeps the turn for the whole run, so the translation waits for it in vain
  // and then goes ahead without it. This makes the test take about seven seconds.
  ASSERT_TRUE(acquire_gpu_for_tts(1000));
  // Read before the run so that the check below can show that a translation without the turn
  // leaves the average alone.
  const double average = GpuGate::instance().snapshot().translation_ms_average;
  ScriptedBackend backend;
  backend.result = ok_result("done");
  const auto start = Clock::now();
  const auto out =
      run_streaming_translation(backend, "text", "en", {}, kEmptyWindow, false, nullptr, {}, {}, {});
  const auto waited = Clock::now() - start;
  EXPECT_TRUE(out.ok);
  // The lower bound shows that the driver really waited for its turn, the upper one that it gave
  // up.
  EXPECT_GE(waited, 6900ms);
  EXPECT_LT(waited, 15s);
  const GpuGate::Snapshot state = GpuGate::instance().snapshot();
  EXPECT_TRUE(state.busy) << "still held by the synthesis";
  EXPECT_DOUBLE_EQ(state.translation_ms_average, average);
  // The checks above are non-fatal so that a failed one still reaches this release; otherwise
  // later tests would find the gate busy.
  release_gpu_for_tts();
  EXPECT_FALSE(GpuGate::instance().snapshot().busy);
}

TEST(MergeStreamingTranslation, Rules) {
  struct Case {
    std::string previous, next;
    bool replace;
    std::string expected;
  };
  // Both sides are trimmed first, and a blank new text loses even with replace set. In the Chinese
  // cases the four characters take 12 bytes in UTF-8 against 5 for "hello", so comparing bytes
  // would pick the opposite winner in both.
  const Case cases[] = {
      {"hello", "hello world", false, "hello world"},  // extension wins
      {"hello world", "hi", false, "hello world"},     // shorter, not an extension: loses
      {" kept ", "   ", true, "kept"},                 // blank new text keeps the old one
      {"", " new ", false, "new"},
      {"abc", "xyz", false, "xyz"},                    // tie: the new one wins
      {"你好世界", "hello", false, "hello"},           // 4 vs 5 code points, not bytes
      {"hello", "你好世界", false, "hello"},
      {"long previous text", "x", true, "x"},          // replace always takes the new one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_streaming_translation(c.previous, c.next, c.replace), c.expected)
        << c.previous << " | " << c.next;
  }
}

}  // namespace
}  // namespace captions
