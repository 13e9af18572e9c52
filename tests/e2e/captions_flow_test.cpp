/*
 * Runs the engine as a child process, sends it start commands and generated speech, and checks the
 * events that come back and how the process ends. The usual path is start, "ready", audio, finals,
 * then an exit during which the remaining events are still read. A HostSession keeps the events it
 * has read in one growing list, so counts run over the whole session, across a second start too,
 * and positions in the list show order of arrival. Tests that look for leftover servers use their
 * own copy of the models, whose path singles those processes out.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/host_session.h"

// The engine binary driven over its pipes with generated speech: the road
// from "start" through drafts to finals and metrics, and how a run ends.
namespace captions::testing {
namespace {

using Keys = std::vector<std::string>;

// The key lists are in alphabetical order and compared whole, so an added, dropped or moved key
// fails the test.
const Keys kReadyKeys = {"targetLang", "tsMs", "type"};
const Keys kDraftKeys = {"sourceText", "tsMs", "type", "utteranceId"};
// There is no utteranceId among these keys, so a metrics event can be matched to its final only by
// its place in the stream.
const Keys kMetricsKeys = {"asrRtf", "mtTotalMs", "mtTtftMs", "queueDepth", "refineSkipped", "tsMs", "type"};
const Keys kFinalKeys = {"committedTsMs", "endMs", "guardFallback", "mtTotalMs", "refined",
                         "sameLanguageSkipped", "sourceLang", "sourceText", "speakerChannel", "speakerId",
                         "speechEndMs", "startMs", "targetLang", "translatedText", "tsMs", "type",
                         "utteranceId"};

class CaptionsFlow : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so no engine is launched without its
  // models.
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  // The pause after the last word lets the utterance close while the session is still open, so its
  // final can be waited for. At 16000 samples a second the default 2.0 s adds 32000 samples.
  static std::vector<std::int16_t> with_tail(const std::string& name, double silence_s = 2.0) {
    return concat({load_pcm16(speech_path(name)), silence_pcm16(silence_s)});
  }

  // The status comes in as an argument, so the session has been drained to its end before stderr
  // is read. A failed ASSERT leaves only this helper; the calling test goes on.
  static void expect_clean_exit(HostSession& s, std::optional<ExitStatus> status) {
    ASSERT_TRUE(status.has_value()) << "engine did not exit";
    EXPECT_TRUE(status->exited) << "signal " << status->signal;
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(s.process().stderr_text(), "");
  }
};

// Index of the first event at or after `from` of `type` (and `id` unless 0).
std::size_t find(const std::vector<Event>& events, const std::string& type, std::int64_t id = 0,
                 std::size_t from = 0) {
  // Returning size() makes a missing event count as later than all others, so two positions can be
  // compared even when the second event may not exist.
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].type() == type && (id == 0 || events[i].integer("utteranceId") == id)) return i;
  }
  return events.size();
}

TEST_F(CaptionsFlow, SpeechGivesDraftsThenRefinedFinalsThenMetrics) {
  HostSession s;
  ASSERT_TRUE(s.send(start_command()));
  const auto ready = s.wait_for("ready");
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->keys_in_line_order(), kReadyKeys);
  EXPECT_EQ(ready->str("targetLang"), "en");
  // The bound tells wall-clock milliseconds from stream time, which for this audio stays in the
  // thousands.
  EXPECT_GT(ready->integer("tsMs"), 1600000000000);

  ASSERT_TRUE(s.send_audio(with_tail("en_two_sentences.wav")));
  ASSERT_TRUE(s.wait_for_count("final", 2));
  // A plain "stop" does not finish open speech, so both finals have to be in before it is sent.
  ASSERT_TRUE(s.send_line(R"({"cmd":"stop"})"));
  expect_clean_exit(s, s.drain_until_exit());

  const auto& events = s.events();
  // Speech spans 1.00-3.56 s and 5.08-7.76 s.
  const std::int64_t spans[2][2] = {{1000, 3560}, {5080, 7760}};
  // Ids count from 1, hence spans[id - 1]. With 400 ms allowed either way, the first utterance may
  // start anywhere from 600 to 1400 ms.
  for (std::int64_t id : {1, 2}) {
    SCOPED_TRACE(id);
    const std::size_t final_at = find(events, "final", id);
    ASSERT_LT(final_at, events.size());

    const Event& f = events[final_at];
    EXPECT_EQ(f.keys_in_line_order(), kFinalKeys) << f.line;
    EXPECT_EQ(f.str("sourceText"), "hello world");  // the offline recogniser's text
    EXPECT_TRUE(f.boolean("refined"));
    EXPECT_FALSE(f.boolean("guardFallback"));
    EXPECT_EQ(f.str("sourceLang"), "en");
    EXPECT_EQ(f.str("targetLang"), "en");
    // Speech and target are both English here; the key is still present, with an empty text.
    EXPECT_EQ(f.str("translatedText"), "");
    EXPECT_EQ(f.str("speakerChannel"), "remote");
    // With 0 as its position, rfind can match only at the very start, so this is a test for the
    // prefix.
    EXPECT_EQ(f.str("speakerId").rfind("spk_", 0), 0u) << f.str("speakerId");
    EXPECT_NEAR(static_cast<double>(f.integer("startMs")), spans[id - 1][0], 400.0);
    EXPECT_NEAR(static_cast<double>(f.integer("endMs")), spans[id - 1][1], 400.0);
    EXPECT_EQ(f.integer("speechEndMs"), f.integer("endMs"));
    EXPECT_GT(f.integer("committedTsMs"), 1600000000000);
    EXPECT_GE(f.integer("tsMs"), f.integer("committedTsMs"));

    // The metrics must lie between this final and the next: with finals at 5 and 9, at 6 to 8.
    // After the last final the second search gives size(), so any later place will do.
    const std::size_t metrics = find(events, "metrics", 0, final_at);
    ASSERT_LT(metrics, events.size());
    EXPECT_LT(metrics, find(events, "final", 0, final_at + 1)) << "metrics follow their final";
    EXPECT_EQ(events[metrics].keys_in_line_order(), kMetricsKeys);
    EXPECT_FALSE(events[metrics].boolean("refineSkipped"));
  }
  // Drafts carry the id their utterance's final gets, and come before it.
  // (Audio arrives faster than speech, and drafts are at most four a second,
  // so the first utterance is sure to have one, a later one may not.)
  ASSERT_LT(find(events, "draft", 1), find(events, "final", 1));
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].type() != "draft") continue;
    EXPECT_EQ(events[i].keys_in_line_order(), kDraftKeys);
    EXPECT_FALSE(events[i].str("sourceText").empty());
    // The search begins at the draft itself, so a final that came before its draft does not count.
    EXPECT_LT(find(events, "final", events[i].integer("utteranceId"), i), events.size()) << events[i].line;
  }
  EXPECT_EQ(s.count("error"), 0u);
}

TEST_F(CaptionsFlow, TwoTracksTellTheMicrophoneFromThePlayback) {
  HostSession s;
  ASSERT_TRUE(s.send(start_command()));
  ASSERT_TRUE(s.wait_for("ready"));
  // Each track is silent for as long as the other one speaks, so both have the same length and the
  // voices never overlap. Dividing by 16000.0 turns samples into seconds: 48000 samples give 3.0.
  const auto remote = with_tail("m3_other_sentence.wav");
  const auto mine = with_tail("f3_other_sentence.wav");
  // The far side talks on the playback track, then the user on the mic.
  ASSERT_TRUE(s.send_dual_audio(concat({remote, silence_pcm16(mine.size() / 16000.0)}),
                                concat({silence_pcm16(remote.size() / 16000.0), mine})));
  ASSERT_TRUE(s.wait_for_count("final", 2));
  const auto finals = s.of_type("final");
  EXPECT_EQ(finals[0].str("speakerChannel"), "remote");
  EXPECT_EQ(finals[0].str("speakerId").rfind("spk_", 0), 0u);
  EXPECT_EQ(finals[1].str("speakerChannel"), "me");
  EXPECT_EQ(finals[1].str("speakerId"), "me");
  expect_clean_exit(s, s.finish());
}

TEST_F(CaptionsFlow, SecondStartBeginsAFreshRunWithIdsFromOne) {
  HostSession s;
  ASSERT_TRUE(s.send(start_command()));
  ASSERT_TRUE(s.wait_for("ready"));
  ASSERT_TRUE(s.send_audio(with_tail("en_two_sentences.wav")));
  ASSERT_TRUE(s.wait_for_count("final", 2));

  // No "stop" goes between the runs. Both finals of the first are already in, so neither can be
  // mistaken for one of the second.
  ASSERT_TRUE(s.send(start_command({{"targetLang", "de"}})));
  const auto ready = s.wait_for("ready");
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->str("targetLang"), "de");
  // Ids start again, so id 1 occurs in both runs; the search for the new draft has to begin here.
  const std::size_t second_run = s.events().size();
  ASSERT_TRUE(s.send_audio(with_tail("m3_other_sentence.wav")));
  // This count covers the whole session: two finals from the first run and one from the second.
  ASSERT_TRUE(s.wait_for_count("final", 3));
  const auto& events = s.events();
  const std::size_t draft = find(events, "draft", 0, second_run);
  ASSERT_LT(draft, events.size());
  EXPECT_EQ(events[draft].integer("utteranceId"), 1);
  EXPECT_EQ(s.of_type("final")[2].integer("utteranceId"), 1);
  EXPECT_EQ(s.of_type("final")[2].str("targetLang"), "de");
  expect_clean_exit(s, s.finish());
}

TEST_F(CaptionsFlow, EndOfInputAndStopSignalsStopTheEngineAndExitZero) {
  // With a translation server running, so that stopping must also end it.
  for (const int how : {0, SIGTERM, SIGINT}) {
    // 0 is no signal; it stands for closing the engine's input.
    SCOPED_TRACE(how);
    ModelsCopy models;
    HostSession s;
    JsonObject members = translation_members("fr", true);
    members["modelsDir"] = models.path();
    ASSERT_TRUE(s.send(start_command(members)));
    ASSERT_TRUE(s.wait_for("ready"));
    // Without a server seen here, the check after the exit that none is left would pass for
    // nothing.
    EXPECT_FALSE(processes_mentioning(models.path()).empty()) << "no translation server";
    // No silence follows the speech, so the utterance may still be open when the engine is told to
    // end.
    ASSERT_TRUE(s.send_audio(load_pcm16(speech_path("m3_other_sentence.wav"))));
    if (how == 0) {
      s.process().close_stdin();
    } else {
      ASSERT_TRUE(s.process().send_signal(how));
    }
    expect_clean_exit(s, s.drain_until_exit());
    EXPECT_TRUE(wait_no_process_mentions(models.path())) << "translation server left running";
  }
}

TEST_F(CaptionsFlow, FailedStartReportsOnceAndExitsOneWithNothingLeftRunning) {
  {
    HostSession s;
    ASSERT_TRUE(s.send(start_command({{"modelsDir", "/nonexistent/models"}})));
    // Lines after a failed start are never handled.
    ASSERT_TRUE(s.send_line(R"({"cmd":"ping"})"));
    const auto status = s.drain_until_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 1);
    // The single event is the start's error: no "ready", and no "unknown command" for the ping.
    ASSERT_EQ(s.events().size(), 1u);
    EXPECT_EQ(s.events()[0].str("code"), "ASR_INIT_FAILED");
    EXPECT_FALSE(s.events()[0].str("message").empty());
  }
  {
    // The translation server starts; the high-accuracy speech server cannot
    // (its model is missing), so the translation server must be stopped.
    ModelsCopy models({"Qwen3-ASR-1.7B-Q8_0.gguf"});
    HostSession s;
    JsonObject members = translation_members("fr", true);
    members["modelsDir"] = models.path();
    members["tier"] = "high";
    ASSERT_TRUE(s.send(start_command(members)));
    const auto status = s.drain_until_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 1);
    ASSERT_EQ(s.events().size(), 1u);
    EXPECT_EQ(s.events()[0].str("code"), "ASR_HIGH_SERVER_FAILED");
    // Looked up once, without waiting: the server has to be gone by the time the engine has
    // exited.
    EXPECT_TRUE(processes_mentioning(models.path()).empty()) << "a model server outlived the engine";
  }
}

}  // namespace
}  // namespace captions::testing
