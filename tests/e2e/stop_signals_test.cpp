#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/host_session.h"
#include "support/temp_dir.h"

// SIGINT and SIGTERM at the moments a host or a terminal sends them: while
// the engine starts, while it is blocked on a host that stopped reading, and
// as a terminal's Ctrl-C to the whole foreground group in WAV mode.
namespace captions::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

// The engine is asked to stop within about half a second. The bound leaves
// room for a loaded machine and a sanitizer build's slow exit; an engine
// that does not stop takes a minute or never ends.
constexpr milliseconds kPromptExit{10000};

std::string signal_name(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

class StopSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  // A "start" translating into French through the scripted server, on
  // `models`, so that its server processes can be told apart.
  static JsonValue translated_start(const ModelsCopy& models) {
    JsonObject members = translation_members("fr", false);
    members["modelsDir"] = models.path();
    return start_command(members);
  }

  // Waits until the model server of `models` runs behind its watchdog: the
  // engine, which launched the watchdog, now waits for the server's health.
  // The engine itself may name the models on its command line (WAV mode).
  static bool wait_server_launched(const ModelsCopy& models, HostSession& engine) {
    const int engine_pid = engine.process().pid();
    return wait_until("the model server to run", [&] {
      const std::vector<int> servers = model_servers(models.path());
      return std::any_of(servers.begin(), servers.end(), [&](int pid) { return pid != engine_pid; });
    });
  }

  std::string long_speech_wav(int copies) {
    const auto sentence = load_pcm16(speech_path("en_two_sentences.wav"));
    std::vector<std::vector<std::int16_t>> parts(static_cast<std::size_t>(copies), sentence);
    const std::string path = dir_.file("long.wav");
    write_wav16k(path, concat(parts));
    return path;
  }

  TempDir dir_;
};

TEST_F(StopSignals, StopSignalEndsAStartThatWaitsForItsServer) {
  // The server's /health answers 503 for a minute: the start waits for it.
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_name(sig));
    ModelsCopy models;
    HostSession s({}, {{"SCRIPTED_LLM_HEALTH_DELAY_MS", "60000"}});
    ASSERT_TRUE(s.send(translated_start(models)));
    ASSERT_TRUE(wait_server_launched(models, s));

    ASSERT_TRUE(s.process().send_signal(sig));
    const auto sent = Clock::now();
    const auto status = s.drain_until_exit(milliseconds(30000));
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(status.has_value()) << "still starting";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_LT(took, kPromptExit);
    // Nothing is reported during a stop: no "error", no "ready".
    EXPECT_TRUE(s.events().empty()) << s.events().front().line;
    EXPECT_TRUE(wait_no_process_mentions(models.path(), milliseconds(5000))) << "a model server outlived the engine";
  }
}

TEST_F(StopSignals, StopSignalEndsAnEngineBlockedOnAHostThatStoppedReading) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_name(sig));
    ModelsCopy models;
    HostSession s;
    ASSERT_TRUE(s.send(translated_start(models)));
    ASSERT_TRUE(s.wait_for("ready"));

    // 4000 lines that are not JSON: about 300 KB of answers, several times
    // what the stdout pipe holds, and nobody reads them.
    std::string flood;
    for (int i = 0; i < 4000; ++i) flood += "x\n";
    ASSERT_TRUE(s.process().write_raw(flood));
    ASSERT_TRUE(wait_until("the engine to fill its stdout", [&] { return s.process().stdout_full(); }));

    ASSERT_TRUE(s.process().send_signal(sig));
    const auto sent = Clock::now();
    const auto status = s.process().wait_exit_unread(milliseconds(30000));
    const auto took = Clock::now() - sent;
    ASSERT_TRUE(status.has_value()) << "blocked on the full pipe";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_LT(took, kPromptExit);
    EXPECT_TRUE(wait_no_process_mentions(models.path(), milliseconds(5000))) << "a model server outlived the engine";
  }
}

// WAV mode with translation through `llama_bin`, fed at the speed of speech
// from a process group of its own, as a shell runs a foreground job.
class WavStopSignals : public StopSignals {
 protected:
  std::unique_ptr<HostSession> run_wav(const ModelsCopy& models, const std::string& wav,
                                       const std::string& llama_bin, Env env = {}) {
    std::vector<std::string> args = {"--wav",  wav,         "--models-dir", models.path(), "--llama-bin",
                                     llama_bin, "--target-lang", "fr",      "--threads",   "1",
                                     "--realtime", "--no-draft-translation"};
    ChildSetup setup;
    setup.own_process_group = true;
    auto session = std::make_unique<HostSession>(args, std::move(env), TALLOWIN_EXE, setup);
    session->process().close_stdin();
    return session;
  }

  // Ctrl-C (SIGINT to the whole group) or SIGTERM to the engine while the
  // second sentence is being spoken (a second of it is in); then the engine
  // must finish what it was fed, with translations (the open sentence
  // included), and exit 128 + the signal's number long before the audio
  // would have ended.
  void interrupt_in_second_sentence(HostSession& s, const ModelsCopy& models, int sig, bool whole_group,
                                    milliseconds first_final_within) {
    const auto began = Clock::now();
    const auto first = s.wait_for([](const Event& e) { return e.type() == "final" || e.type() == "error"; },
                                  first_final_within);
    ASSERT_TRUE(first.has_value()) << "no final";
    ASSERT_EQ(first->type(), "final") << first->line;
    // A second of it: three words of the streaming recogniser's drafts.
    ASSERT_TRUE(s.wait_for([](const Event& e) {
      const std::string text = e.str("sourceText");
      return e.type() == "draft" && e.integer("utteranceId") == 2 && std::count(text.begin(), text.end(), ' ') >= 2;
    }));
    const std::int64_t fed_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - began).count();
    ASSERT_TRUE(whole_group ? s.process().send_signal_to_group(sig) : s.process().send_signal(sig));
    const auto sent = Clock::now();
    const auto status = s.drain_until_exit(milliseconds(60000));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited) << "killed by signal " << status->signal;
    EXPECT_EQ(status->code, 128 + sig);
    EXPECT_LT(Clock::now() - sent, kPromptExit);

    EXPECT_EQ(s.count("error"), 0u) << s.of_type("error").front().line;
    const auto finals = s.of_type("final");
    EXPECT_GE(finals.size(), 2u) << "the open sentence was lost";
    for (const Event& f : finals) {
      EXPECT_FALSE(f.str("translatedText").empty()) << f.line;
      // Nothing past what was fed by the time the signal came: fed_ms
      // counts the start-up too, so it is more than was fed.
      EXPECT_LE(f.integer("endMs"), fed_ms + 500) << f.line;
    }
    EXPECT_TRUE(wait_no_process_mentions(models.path(), milliseconds(5000))) << "a model server outlived the engine";
  }
};

TEST_F(WavStopSignals, CtrlCOrSigtermEndsTheRunAfterFinishingWhatWasFed) {
  // 26 s of speech; the signal comes in the second sentence.
  const std::string wav = long_speech_wav(3);
  struct Case {
    int sig;
    bool whole_group;
  };
  for (const Case c : {Case{SIGINT, true}, Case{SIGTERM, false}}) {
    SCOPED_TRACE(signal_name(c.sig));
    ModelsCopy models;
    auto s = run_wav(models, wav, scripted_server_path());
    interrupt_in_second_sentence(*s, models, c.sig, c.whole_group, kDefaultWait);
    for (const Event& f : s->of_type("final")) EXPECT_EQ(f.str("translatedText"), "[French] hello world");
  }
}

TEST_F(WavStopSignals, CtrlCWithTheRealLlamaServerKeepsItTranslating) {
  if (::access(real_llama_server_path().c_str(), X_OK) != 0) GTEST_SKIP() << "llama-server is not built";
  ModelsCopy models;
  auto s = run_wav(models, long_speech_wav(2), real_llama_server_path());
  interrupt_in_second_sentence(*s, models, SIGINT, true, milliseconds(120000));
}

TEST_F(WavStopSignals, StopSignalWhileTheServerStartsEndsTheRun) {
  ModelsCopy models;
  auto s = run_wav(models, speech_path("en_two_sentences.wav"), scripted_server_path(),
                   {{"SCRIPTED_LLM_HEALTH_DELAY_MS", "60000"}});
  ASSERT_TRUE(wait_server_launched(models, *s));
  ASSERT_TRUE(s->process().send_signal(SIGTERM));
  const auto sent = Clock::now();
  const auto status = s->drain_until_exit(milliseconds(30000));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 128 + SIGTERM);
  EXPECT_LT(Clock::now() - sent, kPromptExit);
  EXPECT_TRUE(s->events().empty()) << s->events().front().line;
  EXPECT_TRUE(wait_no_process_mentions(models.path(), milliseconds(5000)));
}

}  // namespace
}  // namespace captions::testing
