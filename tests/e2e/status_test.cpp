#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "support/host_session.h"

// The "status" command: how far the engine has got and how its model
// servers are, answered at once whatever the worker is doing.
namespace captions::testing {
namespace {


// The raw reply is kept in `line`, for exact text comparison and for failure messages.
struct Status {
  bool running = false;
  std::string tier;
  std::int64_t audio_ms = 0;
  std::int64_t finished_ms = 0;
  std::int64_t lag_ms = 0;
  std::int64_t queue_depth = 0;
  std::int64_t committed = 0;
  std::string translation;
  std::string asr_high;
  std::string line;
};

// Takes the command as raw text so that a test can add members of its own. An empty result means
// that the command could not be sent or that no "status" event came.
std::optional<Status> ask_status(HostSession& s, const char* command = R"({"cmd":"status"})") {
  if (!s.send_line(command)) return std::nullopt;
  const auto e = s.wait_for("status");
  if (!e) return std::nullopt;
  Status st;
  st.running = e->boolean("running");
  st.tier = e->str("tier");
  st.audio_ms = e->integer("audioReceivedMs");
  st.finished_ms = e->integer("lastFinishedEndMs");
  st.lag_ms = e->integer("lagMs");
  st.queue_depth = e->integer("queueDepth");
  st.committed = e->integer("utterancesCommitted");
  const JsonObject& servers = e->value.as_object().at("servers").as_object();
  st.translation = servers.at("translation").as_string();
  st.asr_high = servers.at("asrHigh").as_string();
  st.line = e->line;
  return st;
}

// Asks until `wanted` holds (returned); after `timeout` the test fails,
// naming `what` it waited for.
std::optional<Status> status_until(HostSession& s, std::string_view what,
                                   const std::function<bool(const Status&)>& wanted,
                                   milliseconds timeout = kDefaultWait) {
  std::optional<Status> st;
  const bool held = wait_until(what, [&] {
    st = ask_status(s);
    return !st || wanted(*st);
  }, timeout);
  return held ? st : std::nullopt;
}

class StatusCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }
};

TEST_F(StatusCommand, BeforeStartItSaysNotRunningAndIgnoresUnknownMembers) {
  HostSession s;
  // The number given for "tier" must neither cause an error nor change the "standard" tier
  // reported below.
  const auto st = ask_status(s, R"({"cmd":"status","verbose":true,"tier":5})");
  ASSERT_TRUE(st.has_value());
  const std::string expected_prefix =
      R"({"audioReceivedMs":0,"lagMs":0,"lastFinishedEndMs":0,"protocolVersion":1,"queueDepth":0,)"
      R"("running":false,"servers":{"asrHigh":"off","translation":"off"},"tier":"standard","tsMs":)";
  // The members come in alphabetical order, and "tsMs" changes from run to run, so the line is
  // compared as a prefix up to that value and a suffix after it.
  EXPECT_EQ(st->line.substr(0, expected_prefix.size()), expected_prefix) << st->line;
  // The engine's version, the same that "--version" prints.
  const std::string expected_suffix =
      std::string(R"(,"type":"status","utterancesCommitted":0,"version":")") + kEngineVersion + "\"}";
  EXPECT_TRUE(st->line.ends_with(expected_suffix)) << st->line;
  EXPECT_EQ(s.count("error"), 0u);
  const auto exit = s.finish();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 0);
}

// Translations that take 3 s each keep the worker behind speech fed at
// full speed (even by a sanitizer build): the queue and the lag grow, then drain back to nothing.
TEST_F(StatusCommand, LagAndQueueRiseBehindASlowTranslationServerThenFall) {
  HostSession s({}, {{"SCRIPTED_LLM_DELAY_MS", "3000"}, {"SCRIPTED_LLM_CHUNK_CHARS", "500"}});
  ASSERT_TRUE(s.send(start_command(translation_members("fr", false))));
  ASSERT_TRUE(s.wait_for("ready"));
  const auto sentence =
      concat({load_pcm16(speech_path("m3_other_sentence.wav")), silence_pcm16(1.0)});
  std::vector<std::vector<std::int16_t>> parts(6, sentence);
  ASSERT_TRUE(s.send_audio(concat(parts)));

  std::int64_t max_depth = 0;
  std::int64_t max_lag = 0;
  const auto drained = status_until(s, "the worker to drain its queue", [&](const Status& st) {
    max_depth = std::max(max_depth, st.queue_depth);
    max_lag = std::max(max_lag, st.lag_ms);
    return st.committed >= 6 && st.queue_depth == 0 && st.lag_ms == 0;
  });
  ASSERT_TRUE(drained.has_value());
  EXPECT_GE(max_depth, 2);
  EXPECT_GE(max_lag, 3000);
  EXPECT_TRUE(drained->running);
  EXPECT_EQ(drained->translation, "up");
  EXPECT_EQ(drained->asr_high, "off");
  EXPECT_GE(drained->audio_ms, 6 * 1000);
  EXPECT_LE(drained->finished_ms, drained->audio_ms);
  // Every committed utterance was finished: as finals, or dropped.
  const auto finals = s.of_type("final");
  EXPECT_LE(finals.size(), static_cast<std::size_t>(drained->committed));
  EXPECT_GE(finals.size(), 5u);
  std::int64_t last_end = 0;
  for (const Event& f : finals) last_end = std::max(last_end, f.integer("endMs"));
  EXPECT_GE(drained->finished_ms, last_end);
  const auto exit = s.finish();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 0);
}

// High tier with translation: both servers up; once the translation server
// is killed and cannot be launched again (its model is gone), it is "down"
// while the speech server stays up.
TEST_F(StatusCommand, HighTierServersAndATranslationServerThatDied) {
  ModelsCopy models;
  HostSession s;
  JsonObject members = translation_members("fr", false);
  members["modelsDir"] = models.path();
  members["tier"] = "high";
  ASSERT_TRUE(s.send(start_command(members)));
  ASSERT_TRUE(s.wait_for("ready"));
  const auto up = ask_status(s);
  ASSERT_TRUE(up.has_value());
  EXPECT_TRUE(up->running);
  EXPECT_EQ(up->tier, "high");
  EXPECT_EQ(up->translation, "up");
  EXPECT_EQ(up->asr_high, "up");

  const std::string translation_model = models.path() + "/Hy-MT2-1.8B-Q4_K_M.gguf";
  ASSERT_EQ(::unlink(translation_model.c_str()), 0);
  const std::vector<int> translation_processes = processes_mentioning(translation_model);
  int killed = 0;
  for (int pid : model_servers(models.path())) {
    const bool translation = std::find(translation_processes.begin(), translation_processes.end(),
                                       pid) != translation_processes.end();
    if (translation) killed += ::kill(pid, SIGKILL) == 0;
  }
  ASSERT_EQ(killed, 1);
  const auto down = status_until(s, "the killed translation server to show as down",
                                 [](const Status& st) { return st.translation == "down"; }, milliseconds(20000));
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->asr_high, "up");
  EXPECT_TRUE(down->running);
  const auto exit = s.finish();
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 0);
}

}  // namespace
}  // namespace captions::testing
