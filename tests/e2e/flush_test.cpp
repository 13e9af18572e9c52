#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/host_session.h"

// Ending a session without losing the sentence in progress: "flush" finishes
// the open utterance and everything queued, answers "flushed" and keeps the
// engine running; "stop" with "flush":true does the same, then exits.
namespace captions::testing {
namespace {

class Flush : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  // The two sentences cut in the middle of the second one (speech runs
  // 1.00-3.56 s and 5.08-7.76 s): one utterance closed, one still open.
  static std::vector<std::int16_t> cut_in_second_sentence() {
    auto audio = load_pcm16(speech_path("en_two_sentences.wav"));
    audio.resize(7 * 16000);
    return audio;
  }

  // Index of the first event at or after `from` of `type`, or size().
  static std::size_t find(const std::vector<Event>& events, const std::string& type, std::size_t from = 0) {
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i].type() == type) return i;
    }
    return events.size();
  }

  // Every final, delta and metrics event of the utterances `first`..`last`
  // comes before events[flushed], and the finals are translated.
  static void expect_finished_before(const std::vector<Event>& events, std::size_t flushed, std::int64_t first,
                                     std::int64_t last) {
    std::vector<std::int64_t> final_ids;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i];
      const std::int64_t id = e.integer("utteranceId");
      if (e.type() == "final" && id >= first && id <= last) {
        EXPECT_LT(i, flushed) << e.line;
        EXPECT_EQ(e.str("translatedText"), "[French] hello world") << e.line;
        final_ids.push_back(id);
      }
      if (e.type() == "translation_delta" && id >= first && id <= last) {
        EXPECT_LT(i, flushed) << e.line;
      }
    }
    std::vector<std::int64_t> expected;
    for (std::int64_t id = first; id <= last; ++id) expected.push_back(id);
    EXPECT_EQ(final_ids, expected);
    // Each final's metrics too.
    const auto metrics_before = std::count_if(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(flushed),
                                              [](const Event& e) { return e.type() == "metrics"; });
    EXPECT_EQ(static_cast<std::size_t>(metrics_before), final_ids.size());
  }
};

TEST_F(Flush, FlushFinishesTheOpenUtteranceAndTheEngineGoesOn) {
  HostSession s;
  // Before a start there is nothing to finish; the answer comes all the same.
  ASSERT_TRUE(s.send_line(R"({"cmd":"flush"})"));
  const auto idle = s.wait_for("flushed");
  ASSERT_TRUE(idle.has_value());
  EXPECT_EQ(idle->keys_in_line_order(), (std::vector<std::string>{"tsMs", "type"}));
  EXPECT_GT(idle->integer("tsMs"), 0);

  ASSERT_TRUE(s.send(start_command(translation_members("fr", false))));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_audio(cut_in_second_sentence()));
  ASSERT_TRUE(s.send_line(R"({"cmd":"flush"})"));
  ASSERT_TRUE(s.wait_for_count("flushed", 2));
  const std::size_t first_flush = find(s.events(), "flushed", find(s.events(), "ready"));
  expect_finished_before(s.events(), first_flush, 1, 2);

  // The engine goes on: drafts and a final for new speech, with the next id.
  const auto more = concat({load_pcm16(speech_path("m3_other_sentence.wav")), silence_pcm16(2.0)});
  ASSERT_TRUE(s.send_audio(more));
  const auto third = s.wait_for("final");
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->integer("utteranceId"), 3);
  // Stream time went on across the flush: the new speech lies after the
  // 7 s fed before it.
  EXPECT_GE(third->integer("startMs"), 7000) << third->line;
  EXPECT_LE(third->integer("endMs"), 7000 + static_cast<std::int64_t>(more.size() / 16)) << third->line;
  EXPECT_EQ(third->str("translatedText"), "[French] hello world");
  EXPECT_LT(find(s.events(), "draft", first_flush + 1), s.events().size()) << "no draft after the flush";
  for (std::size_t i = first_flush + 1; i < s.events().size(); ++i) {
    EXPECT_NE(s.events()[i].integer("utteranceId"), 2) << s.events()[i].line;
  }

  const auto status = s.finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(s.count("flushed"), 2u);
  EXPECT_EQ(s.count("error"), 0u);
}

TEST_F(Flush, StopWithFlushFinishesEverythingThenExits) {
  HostSession s;
  ASSERT_TRUE(s.send(start_command(translation_members("fr", false))));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_audio(cut_in_second_sentence()));
  ASSERT_TRUE(s.send_line(R"({"cmd":"stop","flush":true})"));
  const auto status = s.drain_until_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  const std::size_t flushed = find(s.events(), "flushed");
  ASSERT_LT(flushed, s.events().size());
  EXPECT_EQ(s.count("flushed"), 1u);
  expect_finished_before(s.events(), flushed, 1, 2);
  EXPECT_EQ(s.count("error"), 0u);
}

TEST_F(Flush, StopSignalDuringAFlushEndsTheEngineAtOnce) {
  // Every translation takes 15 s: 5 pieces 3 s apart.
  HostSession s({}, {{"SCRIPTED_LLM_DELAY_MS", "3000"}});
  ASSERT_TRUE(s.send(start_command(translation_members("fr", false))));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_audio(cut_in_second_sentence()));
  ASSERT_TRUE(s.send_line(R"({"cmd":"flush"})"));
  ASSERT_TRUE(s.wait_for("translation_delta"));
  ASSERT_TRUE(s.process().send_signal(SIGTERM));
  const auto sent = std::chrono::steady_clock::now();
  const auto status = s.drain_until_exit(milliseconds(60000));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  // Slack for a loaded machine and a sanitizer build; the drain would take
  // half a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, milliseconds(10000));
  EXPECT_EQ(s.count("flushed"), 0u);
}

}  // namespace
}  // namespace captions::testing
