#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/host_session.h"
#include "support/temp_dir.h"

// What a working day does to the model servers, seen from the host: a
// server that hangs, one that crashes, a watchdog that is killed, the
// engine's own file replaced under it. Captions must keep coming, and the
// servers must come back (and never be left behind).
namespace captions::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

long long ms_since(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

class ServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  }

  static JsonValue translation_start(const ModelsCopy& models, const std::string& llama_bin = scripted_server_path()) {
    JsonObject members = translation_members("fr", false, llama_bin);
    members["modelsDir"] = models.path();
    return start_command(members);
  }

  static bool started(HostSession& s) {
    const auto ready = s.wait_for([](const Event& e) { return e.type() == "ready" || e.type() == "error"; });
    if (ready && ready->type() == "ready") return true;
    ADD_FAILURE() << "no ready: " << (ready ? ready->line : "(nothing)");
    return false;
  }

  // One sentence (one utterance) and the final it becomes.
  static std::optional<Event> final_of_a_sentence(HostSession& s, milliseconds timeout = kDefaultWait) {
    static const std::vector<std::int16_t> audio =
        concat({load_pcm16(speech_path("m3_other_sentence.wav")), silence_pcm16(2.0)});
    const std::size_t before = s.count("final");
    if (!s.send_audio(audio) || !s.wait_for_count("final", before + 1, timeout)) return std::nullopt;
    return s.of_type("final")[before];
  }

  // Sentences until one's final satisfies `wanted` (returned), for at most
  // `timeout`; after that the test fails, naming `what` it waited for.
  static std::optional<Event> sentences_until(HostSession& s, std::string_view what,
                                              const std::function<bool(const Event&)>& wanted,
                                              milliseconds timeout = kDefaultWait) {
    const auto deadline = Clock::now() + timeout;
    std::optional<Event> final_event;
    const bool found = wait_until(what, [&] {
      final_event = final_of_a_sentence(s, time_left(deadline));
      return final_event && wanted(*final_event);
    }, timeout);
    return found ? final_event : std::nullopt;
  }

  // The high tier on the scripted speech server, without translation.
  static JsonValue high_tier_start(const ModelsCopy& models, JsonObject members = {}) {
    members["modelsDir"] = models.path();
    members["tier"] = "high";
    members["llamaBin"] = scripted_server_path();
    return start_command(members);
  }

  // The "status" answer, asked now.
  static std::optional<Event> status_now(HostSession& s) {
    if (!s.send_line(R"({"cmd":"status"})")) return std::nullopt;
    return s.wait_for("status");
  }

  static std::string asr_high_state(HostSession& s) {
    const auto status = status_now(s);
    if (!status) return "(no status)";
    return status->value.as_object().at("servers").as_object().at("asrHigh").as_string();
  }

  // What happened while `server` was stopped (SIGSTOP): the finals of
  // `sentences` sentences (each waited for at most 40 s), and whatever
  // `while_stopped` looked at; then it runs again.
  struct Hang {
    std::vector<std::optional<Event>> finals;
    long long hung_ms = 0;
    Clock::time_point resumed_at;
  };
  static Hang sentences_while_stopped(HostSession& s, int server, int sentences,
                                      const std::function<void()>& while_stopped = {}) {
    Hang hang;
    if (::kill(server, SIGSTOP) != 0) {
      ADD_FAILURE() << "cannot stop " << server;
      return hang;
    }
    const auto stopped_at = Clock::now();
    for (int i = 0; i < sentences; ++i) hang.finals.push_back(final_of_a_sentence(s, milliseconds(40000)));
    hang.hung_ms = ms_since(stopped_at);
    if (while_stopped) while_stopped();
    ::kill(server, SIGCONT);
    hang.resumed_at = Clock::now();
    return hang;
  }

  static std::size_t errors_with_code(const HostSession& s, const std::string& code) {
    std::size_t n = 0;
    for (const Event& e : s.of_type("error")) n += e.str("code") == code;
    return n;
  }

  static int only(const std::vector<int>& pids) {
    EXPECT_EQ(pids.size(), 1u);
    return pids.empty() ? -1 : pids.front();
  }

  static void finish_cleanly(HostSession& s, const ModelsCopy& models) {
    const auto status = s.finish();
    ASSERT_TRUE(status.has_value()) << "engine did not exit";
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(wait_no_process_mentions(models.path())) << "a model server outlived the engine";
  }
};

bool translated(const Event& final_event) { return !final_event.str("translatedText").empty(); }
bool refined(const Event& final_event) { return final_event.boolean("refined"); }

// Whether the process has ended (a zombie has ended: its command line is gone).
bool not_running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  return !in || in.peek() == std::ifstream::traits_type::eof();
}

// The server stops (SIGSTOP) mid-run: the first final gives it up within a
// health probe, later ones do not wait for it at all, and once it runs
// again translations resume within seconds.
TEST_F(ServerFaults, HungTranslationServerHoldsUpNoFinalAndIsUsedAgainWhenItAnswers) {
  ModelsCopy models;
  HostSession s;
  ASSERT_TRUE(s.send(translation_start(models)));
  ASSERT_TRUE(started(s));
  const auto first = final_of_a_sentence(s);
  ASSERT_TRUE(first && translated(*first));

  const int server = only(model_servers(models.path()));
  ASSERT_GT(server, 0);
  const Hang hang = sentences_while_stopped(s, server, 3);
  const auto& hung = hang.finals;
  ASSERT_EQ(hung.size(), 3u);
  for (const auto& f : hung) {
    ASSERT_TRUE(f.has_value()) << "a final waited for the hung server";
    EXPECT_FALSE(translated(*f)) << f->line;
  }
  EXPECT_LT(hung[0]->number("mtTotalMs"), 15000) << "the first final waited out the receive time-out";
  EXPECT_EQ(hung[1]->number("mtTotalMs"), 0) << "a server known to be down is not waited for";
  EXPECT_EQ(hung[2]->number("mtTotalMs"), 0);

  const auto again = sentences_until(s, "a translation after the server ran again", translated);
  ASSERT_TRUE(again.has_value());
  std::printf("3 finals in %lld ms with the server stopped; translated again %lld ms after it resumed\n",
              hang.hung_ms, ms_since(hang.resumed_at));
  EXPECT_EQ(only(model_servers(models.path())), server) << "a hung server is waited for, not replaced";
  EXPECT_EQ(errors_with_code(s, "MT_SERVER_DOWN"), 1u);
  EXPECT_EQ(s.count("error"), 1u);
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s, models));
}

// A server busy on a long answer still answers its health probe: its
// request keeps waiting (here 4.5 s without a byte) and is not given up.
TEST_F(ServerFaults, BusyServerThatAnswersItsHealthKeepsItsRequest) {
  ModelsCopy models;
  HostSession s({}, {{"SCRIPTED_LLM_DELAY_MS", "4500"}, {"SCRIPTED_LLM_CHUNK_CHARS", "500"}});
  ASSERT_TRUE(s.send(translation_start(models)));
  ASSERT_TRUE(started(s));
  const auto final_event = final_of_a_sentence(s);
  ASSERT_TRUE(final_event.has_value());
  EXPECT_EQ(final_event->str("translatedText"), "[French] hello world");
  EXPECT_GE(final_event->number("mtTotalMs"), 4500);
  EXPECT_EQ(s.count("error"), 0u);
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s, models));
}

// The high-accuracy speech server stops (SIGSTOP) mid-run: the first final
// gives it up within a health probe and keeps its streaming text, later
// ones do not wait for it, status shows it down; once it runs again
// utterances are re-recognised again and status shows it up.
TEST_F(ServerFaults, HungSpeechServerHoldsUpNoFinalAndIsUsedAgainWhenItAnswers) {
  ModelsCopy models;
  HostSession s({}, {{"SCRIPTED_LLM_ASR_TEXT", "served words"}});
  ASSERT_TRUE(s.send(high_tier_start(models)));
  ASSERT_TRUE(started(s));
  const auto first = final_of_a_sentence(s);
  ASSERT_TRUE(first && refined(*first));
  EXPECT_EQ(asr_high_state(s), "up");

  const int server = only(model_servers(models.path()));
  ASSERT_GT(server, 0);
  std::string state_while_hung;
  const Hang hang = sentences_while_stopped(s, server, 3, [&] { state_while_hung = asr_high_state(s); });
  ASSERT_EQ(hang.finals.size(), 3u);
  for (const auto& f : hang.finals) {
    ASSERT_TRUE(f.has_value()) << "a final waited for the hung server";
    EXPECT_FALSE(refined(*f)) << f->line;
    EXPECT_FALSE(f->str("sourceText").empty()) << "the streaming text goes out";
  }
  EXPECT_EQ(state_while_hung, "down");

  const auto again = sentences_until(s, "a re-recognition after the server ran again", refined);
  ASSERT_TRUE(again.has_value());
  std::printf("3 finals in %lld ms with the speech server stopped; re-recognised again %lld ms after it resumed\n",
              hang.hung_ms, ms_since(hang.resumed_at));
  EXPECT_EQ(again->str("sourceText"), "served words");
  EXPECT_EQ(asr_high_state(s), "up");
  EXPECT_EQ(only(model_servers(models.path())), server) << "a hung server is waited for, not replaced";
  // One metrics event per final: those after the first hung one did not
  // wait for the server at all.
  const auto metrics = s.of_type("metrics");
  ASSERT_GE(metrics.size(), 4u);
  EXPECT_LT(metrics[2].number("asrRtf"), 0.2) << metrics[2].line;
  EXPECT_LT(metrics[3].number("asrRtf"), 0.2) << metrics[3].line;
  ASSERT_EQ(s.count("error"), 1u) << "the outage, once; a hang is not slowness";
  EXPECT_EQ(s.of_type("error")[0].str("code"), "ASR_HIGH_SERVER_DOWN");
  EXPECT_EQ(s.of_type("error")[0].str("message"), "local high-accuracy speech server is not responding");
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s, models));
}

// "flush", or "stop" with flush, while the speech server hangs: done within
// seconds, and every committed utterance finished. The source language is
// one the streaming recogniser does not cover, so there is no first-pass
// text to fall back on: each utterance is announced as dropped.
TEST_F(ServerFaults, FlushDuringASpeechServerHangFinishesEveryUtteranceWithinSeconds) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop with flush" : "flush");
    ModelsCopy models;
    HostSession s({}, {{"SCRIPTED_LLM_ASR_TEXT", "served words"}});
    ASSERT_TRUE(s.send(high_tier_start(models, {{"sourceLang", "de"}, {"reportDropped", true}})));
    ASSERT_TRUE(started(s));
    const auto served = final_of_a_sentence(s);
    ASSERT_TRUE(served && refined(*served)) << "the server re-recognises before it hangs";

    const int server = only(model_servers(models.path()));
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    const std::vector<std::int16_t> sentence =
        concat({load_pcm16(speech_path("m3_other_sentence.wav")), silence_pcm16(2.0)});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.send_audio(sentence));
    const auto before = status_now(s);
    ASSERT_TRUE(before.has_value());
    const std::int64_t committed = before->integer("utterancesCommitted");
    EXPECT_GE(committed, 4);

    const auto asked = Clock::now();
    ASSERT_TRUE(s.send_line(stop ? R"({"cmd":"stop","flush":true})" : R"({"cmd":"flush"})"));
    const auto flushed = s.wait_for("flushed", milliseconds(20000));
    const long long flush_ms = ms_since(asked);
    ::kill(server, SIGCONT);
    ASSERT_TRUE(flushed.has_value()) << "the flush waited for the hung server";
    std::printf("%s with the speech server stopped: %lld ms\n", stop ? "stop with flush" : "flush", flush_ms);

    std::set<std::int64_t> finished;
    for (const Event& e : s.events()) {
      if (e.type() == "dropped") {
        EXPECT_EQ(e.str("reason"), "recognition_failed") << e.line;
      }
      if (e.type() == "final" || e.type() == "dropped") {
        EXPECT_TRUE(finished.insert(e.integer("utteranceId")).second) << "finished twice: " << e.line;
      }
    }
    std::set<std::int64_t> all;
    for (std::int64_t id = 1; id <= committed; ++id) all.insert(id);
    EXPECT_EQ(finished, all) << "every committed utterance has its final or its notice";
    EXPECT_EQ(s.count("draft"), 0u);
    if (stop) {
      const auto exit = s.drain_until_exit();
      ASSERT_TRUE(exit.has_value());
      EXPECT_EQ(exit->code, 0);
      EXPECT_TRUE(wait_no_process_mentions(models.path()));
    } else {
      ASSERT_NO_FATAL_FAILURE(finish_cleanly(s, models));
    }
  }
}

// The server is killed: it is launched again in the background while finals
// go on untranslated (however long the new one takes to load: here until
// the test lets it), and translations come back once it serves.
TEST_F(ServerFaults, CrashedTranslationServerIsLaunchedAgainWithoutHoldingUpFinals) {
  ModelsCopy models;
  const std::string loading = models.path() + "/.loading";
  HostSession s({}, {{"SCRIPTED_LLM_LOADING_FILE", loading}});
  ASSERT_TRUE(s.send(translation_start(models)));
  ASSERT_TRUE(started(s));
  ASSERT_TRUE(final_of_a_sentence(s).has_value());
  const int server = only(model_servers(models.path()));
  ASSERT_GT(server, 0);

  std::ofstream(loading).put('\n');  // the next server is "loading its model" until removed
  ASSERT_EQ(::kill(server, SIGKILL), 0);
  for (int i = 0; i < 2; ++i) {
    const auto during_relaunch = final_of_a_sentence(s);
    ASSERT_TRUE(during_relaunch.has_value());
    EXPECT_FALSE(translated(*during_relaunch)) << "it waited for the relaunch";
    EXPECT_EQ(during_relaunch->number("mtTotalMs"), 0);
  }
  const std::vector<int> relaunched = model_servers(models.path());
  EXPECT_EQ(relaunched.size(), 1u) << "the new server is there, loading";
  ::unlink(loading.c_str());
  const auto loaded_at = Clock::now();
  const auto again = sentences_until(s, "a translation by the relaunched server", translated);
  ASSERT_TRUE(again.has_value());
  std::printf("translated again %lld ms after the new server was ready to load\n", ms_since(loaded_at));
  EXPECT_EQ(again->str("translatedText"), "[French] hello world");
  EXPECT_NE(only(model_servers(models.path())), server);
  EXPECT_EQ(errors_with_code(s, "MT_SERVER_DOWN"), 1u);
  EXPECT_EQ(s.count("error"), 1u);
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s, models));
}

// The watchdog killed, or stopped and then ended by the engine's stop: its
// server must go too, not live on under init.
TEST_F(ServerFaults, ServerDiesWithItsWatchdog) {
  for (const bool stopped_then_engine_stop : {false, true}) {
    SCOPED_TRACE(stopped_then_engine_stop ? "SIGSTOP, then the engine stops" : "SIGKILL");
    ModelsCopy models;
    HostSession s;
    ASSERT_TRUE(s.send(translation_start(models)));
    ASSERT_TRUE(started(s));
    const int watchdog = only(watchdogs(models.path()));
    const int server = only(model_servers(models.path()));
    ASSERT_GT(watchdog, 0);
    ASSERT_GT(server, 0);
    const auto ended_at = Clock::now();
    if (stopped_then_engine_stop) {
      ASSERT_EQ(::kill(watchdog, SIGSTOP), 0);
      ASSERT_TRUE(s.send_line(R"({"cmd":"stop"})"));
      const auto status = s.drain_until_exit();
      ASSERT_TRUE(status.has_value());
      EXPECT_EQ(status->code, 0);
    } else {
      ASSERT_EQ(::kill(watchdog, SIGKILL), 0);
    }
    const bool gone = wait_until("the server to end with its watchdog", [server] { return not_running(server); },
                                 milliseconds(10000));
    if (!gone) ::kill(server, SIGKILL);  // leave nothing behind
    std::printf("server gone %lld ms after its watchdog was ended\n", ms_since(ended_at));
    if (!stopped_then_engine_stop) {
      // The engine launches a new pair and goes on translating.
      sentences_until(s, "a translation by the new pair", translated);
      ASSERT_NO_FATAL_FAILURE(finish_cleanly(s, models));
    }
    EXPECT_TRUE(wait_no_process_mentions(models.path()));
  }
}

// The host hands the engine a pipe without close-on-exec; the servers and
// their watchdogs must not hold it open.
TEST_F(ServerFaults, HostDescriptorsDoNotReachTheServers) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without O_CLOEXEC: the engine inherits both ends
  const std::string pipe_name = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fds[1])).string();
  const auto holds_pipe = [&](int pid) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      if (std::filesystem::read_symlink(fd.path(), ec).string() == pipe_name) return true;
    }
    return false;
  };
  ModelsCopy models;
  HostSession s;
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(s.send(translation_start(models)));
  ASSERT_TRUE(started(s));
  EXPECT_TRUE(holds_pipe(s.process().pid())) << "the engine itself was handed the pipe";
  const std::vector<int> children = processes_mentioning(models.path());
  EXPECT_EQ(children.size(), 2u) << "a watchdog and its server";
  for (const int pid : children) EXPECT_FALSE(holds_pipe(pid)) << "process " << pid;
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s, models));
}

TEST_F(ServerFaults, PortsBeyond65535AreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // WAV mode when not empty
    JsonObject members;
    std::string code;
  };
  const std::string wav = speech_path("m3_other_sentence.wav");
  const Case cases[] = {
      {"mtPort", {}, {{"mtPort", 70000}}, "MT_SERVER_FAILED"},
      {"asrHighPort", {}, {{"asrHighPort", 65536}, {"tier", "high"}}, "ASR_HIGH_SERVER_FAILED"},
      {"--mt-port",
       {"--wav", wav, "--models-dir", models_dir(), "--llama-bin", scripted_server_path(), "--mt-port", "70000"},
       {},
       "MT_SERVER_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostSession s(c.args);
    if (c.args.empty()) {
      JsonObject members = translation_members("fr", false);
      for (const auto& [key, value] : c.members) members[key] = value;
      ASSERT_TRUE(s.send(start_command(members)));
    }
    const auto status = s.drain_until_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 1);
    ASSERT_EQ(s.count("error"), 1u);
    const Event error = s.of_type("error")[0];
    EXPECT_EQ(error.str("code"), c.code);
    const std::string port = c.code == "MT_SERVER_FAILED" ? "70000" : "65536";
    EXPECT_EQ(error.str("message"), "local port " + port + " is outside 1..65535");
    EXPECT_EQ(s.count("ready"), 0u);
  }
}

// The application replaces (or removes) the engine's file while it runs, as
// an update does; servers launched afterwards still start.
TEST_F(ServerFaults, ReplacedOrDeletedEngineFileStillLaunchesServers) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "deleted");
    const TempDir dir;
    const std::filesystem::path exe = dir.file("tallowin");
    std::filesystem::copy_file(TALLOWIN_EXE, exe, std::filesystem::copy_options::overwrite_existing);
    ModelsCopy models;
    HostSession s({}, {}, exe.string());
    ASSERT_TRUE(s.send(translation_start(models)));
    ASSERT_TRUE(started(s));

    std::filesystem::remove(exe);
    if (replaced) {
      std::ofstream(exe) << "#!/bin/sh\nexit 3\n";
      std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    }
    ASSERT_TRUE(s.send(translation_start(models)));  // a new run: the servers are launched again
    ASSERT_TRUE(started(s));
    const auto final_event = final_of_a_sentence(s);
    ASSERT_TRUE(final_event.has_value());
    EXPECT_EQ(final_event->str("translatedText"), "[French] hello world");
    ASSERT_NO_FATAL_FAILURE(finish_cleanly(s, models));
  }
}

// The same faults against the real llama-server on the tiny model.
TEST_F(ServerFaults, RealLlamaServerHangsAndCrashesWithoutStoppingCaptions) {
  if (::access(real_llama_server_path().c_str(), X_OK) != 0) GTEST_SKIP() << "llama-server is not built";
  ModelsCopy models;
  HostSession s;
  ASSERT_TRUE(s.send(translation_start(models, real_llama_server_path())));
  ASSERT_TRUE(started(s));
  ASSERT_TRUE(sentences_until(s, "a translation", translated).has_value());
  const int server = only(model_servers(models.path()));
  ASSERT_GT(server, 0);

  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  const auto hung = final_of_a_sentence(s, milliseconds(30000));
  ::kill(server, SIGCONT);
  const auto resumed_at = Clock::now();
  ASSERT_TRUE(hung.has_value()) << "the final waited for the hung server";
  EXPECT_FALSE(translated(*hung));
  ASSERT_TRUE(sentences_until(s, "a translation after the server ran again", translated).has_value());
  std::printf("real server: translated again %lld ms after it resumed\n", ms_since(resumed_at));
  EXPECT_EQ(only(model_servers(models.path())), server);

  ASSERT_EQ(::kill(server, SIGKILL), 0);
  const auto killed_at = Clock::now();
  ASSERT_TRUE(sentences_until(s, "a translation by the relaunched server", translated).has_value());
  std::printf("real server: translated again %lld ms after it was killed\n", ms_since(killed_at));
  EXPECT_NE(only(model_servers(models.path())), server);
  for (const Event& e : s.of_type("error")) EXPECT_EQ(e.str("code"), "MT_SERVER_DOWN") << e.line;
  ASSERT_NO_FATAL_FAILURE(finish_cleanly(s, models));
}

}  // namespace
}  // namespace captions::testing
