#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/host_session.h"

// Commands that arrive while a "start" waits for its model servers or a
// "flush" waits for the worker: "status" is answered at once, a plain "stop"
// or the end of input ends the engine at once, anything else waits its turn.
namespace captions::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

// The engine is asked to stop within moments; the bound leaves room for a
// loaded machine and a sanitizer build. Without the answer at once the
// engine would wait for a start's 45 s or a flush's half minute.
constexpr milliseconds kPrompt{10000};

class BusyEngineCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  // A start translating into French through the scripted server, on
  // `models` (so its server processes can be told apart), in `tier`.
  static JsonValue translated_start(const ModelsCopy& models, const std::string& tier = "standard") {
    JsonObject members = translation_members("fr", false);
    members["modelsDir"] = models.path();
    members["tier"] = tier;
    return start_command(members);
  }

  // The two sentences cut in the middle of the second one: one utterance
  // closed, one still open.
  static std::vector<std::int16_t> cut_in_second_sentence() {
    auto audio = load_pcm16(speech_path("en_two_sentences.wav"));
    audio.resize(7 * 16000);
    return audio;
  }

  static std::size_t index_of(const HostSession& s, const std::string& type) {
    const auto& events = s.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].type() == type) return i;
    }
    return events.size();
  }

  // Sends a plain "stop", or closes the engine's input: the engine exits 0
  // within moments, its model servers with it.
  static void expect_ends_at_once(HostSession& s, const ModelsCopy& models, bool close_input) {
    if (close_input) {
      s.process().close_stdin();
    } else {
      ASSERT_TRUE(s.send_line(R"({"cmd":"stop"})"));
    }
    const auto asked = Clock::now();
    const auto exit = s.drain_until_exit(milliseconds(60000));
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(exit->exited);
    EXPECT_EQ(exit->code, 0);
    EXPECT_LT(Clock::now() - asked, kPrompt);
    EXPECT_TRUE(wait_no_process_mentions(models.path(), milliseconds(5000))) << "a model server outlived the engine";
  }

  static std::string server_state(const Event& status, const char* server) {
    return status.value.as_object().at("servers").as_object().at(server).as_string();
  }
};

// A start whose servers answer /health with 503 for a minute: "status" is
// answered while it waits; then a plain "stop", or the host closing its
// end, ends the engine at once, with the servers, and without "ready".
TEST_F(BusyEngineCommands, StatusStopAndEndOfInputDuringASlowStart) {
  for (const bool close_input : {false, true}) {
    SCOPED_TRACE(close_input ? "end of input" : "stop");
    ModelsCopy models;
    HostSession s({}, {{"SCRIPTED_LLM_HEALTH_DELAY_MS", "60000"}});
    ASSERT_TRUE(s.send(translated_start(models, "high")));
    // Asked again while the answer still tells of the time before the
    // start began (the host's next line can be read that soon).
    std::optional<Event> status;
    ASSERT_TRUE(wait_until("a status of the start in progress", [&] {
      status = s.send_line(R"({"cmd":"status"})") ? s.wait_for("status") : std::nullopt;
      return !status || server_state(*status, "translation") != "off";
    }));
    ASSERT_TRUE(status.has_value()) << "no answer while starting";
    EXPECT_EQ(s.count("status"), s.events().size()) << "no ready, no error yet: " << s.events().back().line;
    EXPECT_FALSE(status->boolean("running"));
    EXPECT_EQ(status->str("tier"), "high");
    EXPECT_EQ(server_state(*status, "translation"), "starting");
    EXPECT_EQ(server_state(*status, "asrHigh"), "starting");

    const std::size_t answered = s.events().size();
    expect_ends_at_once(s, models, close_input);
    EXPECT_EQ(s.events().size(), answered) << "no ready, no error: " << s.events().back().line;
  }
}

// Servers that take a few seconds to come up: what is sent meanwhile runs
// after "ready", in order; "status" does not wait.
TEST_F(BusyEngineCommands, CommandsSentDuringAStartRunAfterItInOrder) {
  ModelsCopy models;
  HostSession s({}, {{"SCRIPTED_LLM_HEALTH_DELAY_MS", "4000"}});
  ASSERT_TRUE(s.send(translated_start(models)));
  ASSERT_TRUE(s.send_line(R"({"cmd":"ping"})"));
  ASSERT_TRUE(s.send_line(R"({"cmd":"status"})"));
  ASSERT_TRUE(s.send_line(R"({"cmd":"pong"})"));
  ASSERT_TRUE(s.wait_for_count("error", 2));
  const std::vector<Event>& events = s.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type(), "status");
  EXPECT_FALSE(events[0].boolean("running"));
  EXPECT_EQ(events[1].type(), "ready");
  EXPECT_EQ(events[2].str("message"), "unknown command: ping");
  EXPECT_EQ(events[3].str("message"), "unknown command: pong");
  const auto exit = s.finish();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 0);
}

// "stop" with "flush" sent during a start, the input closed right after it:
// the audio sent before it is still finished, then the engine exits.
TEST_F(BusyEngineCommands, StopWithFlushDuringAStartFinishesWhatCameBeforeIt) {
  ModelsCopy models;
  HostSession s({}, {{"SCRIPTED_LLM_HEALTH_DELAY_MS", "3000"}});
  ASSERT_TRUE(s.send(translated_start(models)));
  ASSERT_TRUE(s.send_audio(cut_in_second_sentence()));
  ASSERT_TRUE(s.send_line(R"({"cmd":"stop","flush":true})"));
  s.process().close_stdin();
  const auto exit = s.drain_until_exit();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 0);
  EXPECT_EQ(index_of(s, "ready"), 0u);
  const std::size_t flushed = index_of(s, "flushed");
  ASSERT_LT(flushed, s.events().size()) << "no flushed";
  const auto finals = s.of_type("final");
  ASSERT_EQ(finals.size(), 2u);
  for (const Event& f : finals) EXPECT_EQ(f.str("translatedText"), "[French] hello world") << f.line;
  EXPECT_EQ(s.events().back().type(), "flushed");
  EXPECT_EQ(s.count("error"), 0u);
}

// Translations that take 15 s each keep a flush waiting: "status" is
// answered during it, and a plain "stop" or the end of input ends the
// engine at once, without "flushed".
TEST_F(BusyEngineCommands, StatusStopAndEndOfInputDuringALongFlush) {
  for (const bool close_input : {false, true}) {
    SCOPED_TRACE(close_input ? "end of input" : "stop");
    ModelsCopy models;
    HostSession s({}, {{"SCRIPTED_LLM_DELAY_MS", "3000"}});
    ASSERT_TRUE(s.send(translated_start(models)));
    ASSERT_TRUE(s.wait_for("ready"));
    ASSERT_TRUE(s.send_audio(cut_in_second_sentence()));
    ASSERT_TRUE(s.send_line(R"({"cmd":"flush"})"));
    ASSERT_TRUE(s.wait_for("translation_delta"));

    ASSERT_TRUE(s.send_line(R"({"cmd":"status"})"));
    const auto status = s.wait_for("status");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(s.count("flushed"), 0u) << "the status waited for the flush";
    EXPECT_TRUE(status->boolean("running"));
    EXPECT_EQ(server_state(*status, "translation"), "up");
    EXPECT_GE(status->integer("utterancesCommitted"), 2);

    expect_ends_at_once(s, models, close_input);
    EXPECT_EQ(s.count("flushed"), 0u);
  }
}

}  // namespace
}  // namespace captions::testing
