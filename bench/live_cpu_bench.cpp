// The engine's CPU while it captions live: stdio mode fed at the speed of
// speech in 100 ms blocks, with translation (and draft translation) through
// the scripted stand-in for llama-server. For each phase, the engine
// process's user+sys time over the wall time, as % of one core:
//   speech          English speech (LIVE_BENCH_SECONDS of it, at most 60 s),
//                   plus 5 s of silence so that its last final is part of it;
//   silence_first30 the first 30 s of digital silence (zeros: the system
//                   track when nothing plays);
//   settled_silence LIVE_BENCH_SECONDS more of it (the models rest from its
//                   first second; anything that still grows shows here);
//   noise           LIVE_BENCH_SECONDS of a quiet noise floor (-60 dBFS
//                   Gaussian noise: a room when nobody speaks), with the
//                   drafts and finals it brought (a recogniser shows no
//                   words for it).
// Model loading is not counted (measuring starts after "ready").
//
// Two model sets: the test models, and (prefix realistic_) the same with a
// streaming recogniser whose compute per second of audio is the real
// X-ASR-480ms model's (the bench_fixtures target generates it); the latter
// shows what a user's CPU pays, and realistic_noise_over_speech what share
// of it a noise floor still costs. realistic_recogniser_cpu_s_per_audio_s is
// its speech figure minus the test models' (the recogniser's own cost).
//
// Before/after: TALLOWIN_BASELINE_EXE names another build of the engine
// (e.g. the previous commit built in a separate folder); both are then run
// alternately on the same audio, LIVE_BENCH_REPEATS times each (default
// 3), and the medians and their ratios (after / before) are reported, with
// same_finals saying whether both builds gave the same finals.
// LIVE_BENCH_SECONDS sets the windows (default 60).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "common/base64.h"
#include "common/json.h"
#include "support/fixtures.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kFixtures = TALLOWIN_FIXTURES_DIR;
const std::string kScriptedServer = std::string(TALLOWIN_SOURCE_DIR) + "/tools/testing/scripted_llama_server.py";
constexpr std::size_t kBlock = 1600;  // 100 ms at 16 kHz
constexpr double kSpeechTailSeconds = 5.0;

using captions::testing::read_wav_pcm16;

std::vector<std::int16_t> noise_floor(double seconds) {
  std::mt19937 rng(7);
  std::normal_distribution<double> normal(0.0, 32768.0 * 0.001);
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * 16000));
  for (auto& s : out) s = static_cast<std::int16_t>(std::lround(normal(rng)));
  return out;
}

std::string audio_line(const std::int16_t* samples, std::size_t count) {
  std::vector<std::uint8_t> bytes(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto u = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<std::uint8_t>(u & 0xff);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return R"({"cmd":"audio","pcm16Base64":")" + captions::base64_encode(bytes.data(), bytes.size()) + "\"}\n";
}

// User+sys seconds the process has used so far, all its threads included.
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos) return 0;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  double ticks = 0;
  // Fields 3.. follow the name; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// One engine in stdio mode, its events read on a thread of their own.
class LiveEngine {
 public:
  explicit LiveEngine(const std::string& exe) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {exe};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_engine_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_events(fd); });
  }

  ~LiveEngine() { wait_for_exit(); }

  // Ends its input, waits for it to exit (killing it after 20 s) and for its
  // last events to be read.
  void wait_for_exit() {
    if (to_engine_ >= 0) ::close(to_engine_);
    to_engine_ = -1;
    if (pid_ > 0) {
      const auto deadline = Clock::now() + std::chrono::seconds(20);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
  }

  bool send(const std::string& line) {
    for (std::size_t at = 0; at < line.size();) {
      const ssize_t n = ::write(to_engine_, line.data() + at, line.size() - at);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool wait_for_ready(std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!ready_ && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ready_;
  }

  double cpu_seconds() const { return process_cpu_seconds(pid_); }
  int finals() const { return finals_; }
  int drafts() const { return drafts_; }
  int errors() const { return errors_; }
  std::vector<std::string> final_summaries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return summaries_;
  }

 private:
  void read_events(int fd) {
    std::string pending;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
        on_line(pending.substr(0, lf));
        pending.erase(0, lf + 1);
      }
    }
    ::close(fd);
  }

  void on_line(const std::string& line) {
    const auto event = captions::parse_json(line);
    if (!event) return;
    const auto& o = event->as_object();
    const auto type = o.find("type");
    if (type == o.end()) return;
    const std::string& t = type->second.as_string();
    if (t == "ready") ready_ = true;
    if (t == "error") ++errors_;
    if (t == "draft") ++drafts_;
    if (t != "final") return;
    ++finals_;
    // What must not change between builds: texts, times, speakers, refined.
    std::string summary;
    for (const char* key : {"utteranceId", "startMs", "endMs", "sourceText", "speakerId", "refined", "translatedText"}) {
      const auto it = o.find(key);
      if (it != o.end()) summary += captions::stringify_json(it->second) + "|";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    summaries_.push_back(summary);
  }

  pid_t pid_ = -1;
  int to_engine_ = -1;
  std::thread reader_;
  std::atomic<bool> ready_{false};
  std::atomic<int> finals_{0};
  std::atomic<int> drafts_{0};
  std::atomic<int> errors_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> summaries_;
};

// Sends `audio` at real-time pace and returns the engine's CPU over that
// time as % of one core.
double feed_at_real_time(LiveEngine& engine, const std::vector<std::int16_t>& audio) {
  const double cpu0 = engine.cpu_seconds();
  const auto t0 = Clock::now();
  for (std::size_t at = 0, block = 0; at < audio.size(); at += kBlock, ++block) {
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100 * block));
    engine.send(audio_line(audio.data() + at, std::min(kBlock, audio.size() - at)));
  }
  std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100 * ((audio.size() + kBlock - 1) / kBlock)));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return 100.0 * (engine.cpu_seconds() - cpu0) / wall;
}

struct LiveRun {
  bool ok = false;
  double speech_pct = 0;
  double silence_first30_pct = 0;
  double settled_silence_pct = 0;
  double noise_pct = 0;
  int noise_drafts = 0;
  int noise_finals = 0;
  int finals = 0;
  std::vector<std::string> finals_seen;
};

struct Phases {
  std::vector<std::int16_t> speech;
  std::vector<std::int16_t> first_silence;
  std::vector<std::int16_t> settled_silence;
  std::vector<std::int16_t> noise;
};

LiveRun run_live(const std::string& exe, const std::string& models_dir, const Phases& phases) {
  LiveRun run;
  LiveEngine engine(exe);
  captions::JsonObject start{{"cmd", "start"},          {"modelsDir", models_dir},
                             {"llamaBin", kScriptedServer}, {"targetLang", "fr"},
                             {"enableTranslation", true}, {"enableDraftTranslation", true}};
  if (!engine.send(captions::stringify_json(captions::JsonValue(start)) + "\n") ||
      !engine.wait_for_ready(std::chrono::seconds(120))) {
    return run;
  }
  run.speech_pct = feed_at_real_time(engine, phases.speech);
  run.silence_first30_pct = feed_at_real_time(engine, phases.first_silence);
  run.settled_silence_pct = feed_at_real_time(engine, phases.settled_silence);
  const int drafts_before_noise = engine.drafts();
  const int finals_before_noise = engine.finals();
  run.noise_pct = feed_at_real_time(engine, phases.noise);
  run.noise_drafts = engine.drafts() - drafts_before_noise;
  engine.send("{\"cmd\":\"stop\"}\n");
  engine.wait_for_exit();
  run.finals = engine.finals();
  run.noise_finals = run.finals - finals_before_noise;
  run.finals_seen = engine.final_summaries();
  run.ok = engine.errors() == 0 && run.finals > 0;
  return run;
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

Phases make_phases() {
  Phases p;
  const auto window = static_cast<std::size_t>(env_int("LIVE_BENCH_SECONDS", 60)) * 16000;
  p.speech = read_wav_pcm16(kFixtures + "/speech/en_long_60s.wav");
  p.speech.resize(std::min<std::size_t>({p.speech.size(), 60 * 16000, window}));
  p.speech.resize(p.speech.size() + static_cast<std::size_t>(kSpeechTailSeconds * 16000), 0);
  p.first_silence.assign(30 * 16000, 0);
  p.settled_silence.assign(window, 0);
  p.noise = noise_floor(static_cast<double>(window) / 16000);
  return p;
}

// One model set's runs: medians over the repeats, for one build.
struct Medians {
  std::vector<double> speech, silence_first30, settled_silence, noise, noise_drafts, noise_finals;
  void add(const LiveRun& r) {
    speech.push_back(r.speech_pct);
    silence_first30.push_back(r.silence_first30_pct);
    settled_silence.push_back(r.settled_silence_pct);
    noise.push_back(r.noise_pct);
    noise_drafts.push_back(r.noise_drafts);
    noise_finals.push_back(r.noise_finals);
  }
};

// One model set measured on the current build and, when given, the baseline.
struct ModelSetRuns {
  std::string prefix;
  std::string models_dir;
  Medians before, after;
  int finals = 0;
  bool same_finals = true;
};

// Runs the set once on each build; false (with `why`) when an engine failed.
bool run_set_once(ModelSetRuns& set, const char* baseline, const Phases& phases, std::string* why) {
  LiveRun old_run;
  if (baseline != nullptr) {
    old_run = run_live(baseline, set.models_dir, phases);
    if (!old_run.ok) {
      *why = "the baseline engine failed with " + set.models_dir;
      return false;
    }
    set.before.add(old_run);
  }
  const LiveRun new_run = run_live(TALLOWIN_EXE, set.models_dir, phases);
  if (!new_run.ok) {
    *why = "the engine failed with " + set.models_dir + " (are the fixtures generated?)";
    return false;
  }
  set.after.add(new_run);
  set.finals = new_run.finals;
  if (baseline != nullptr) set.same_finals = set.same_finals && old_run.finals_seen == new_run.finals_seen;
  return true;
}

void report(benchmark::State& state, const std::string& prefix, const Medians& m) {
  state.counters[prefix + "speech_pct"] = median(m.speech);
  state.counters[prefix + "silence_first30_pct"] = median(m.silence_first30);
  state.counters[prefix + "settled_silence_pct"] = median(m.settled_silence);
  state.counters[prefix + "noise_pct"] = median(m.noise);
  state.counters[prefix + "noise_drafts"] = median(m.noise_drafts);
  state.counters[prefix + "noise_finals"] = median(m.noise_finals);
}

void report_set(benchmark::State& state, const ModelSetRuns& set, bool with_baseline) {
  const std::string& p = set.prefix;
  report(state, p, set.after);
  state.counters[p + "finals"] = set.finals;
  state.counters[p + "noise_over_speech"] = median(set.after.noise) / median(set.after.speech);
  if (!with_baseline) return;
  report(state, p + "before_", set.before);
  auto ratio = [&](const char* name, const std::vector<double>& after, const std::vector<double>& before) {
    state.counters[p + name + "_after_over_before"] = median(after) / median(before);
  };
  ratio("speech", set.after.speech, set.before.speech);
  ratio("silence_first30", set.after.silence_first30, set.before.silence_first30);
  ratio("settled_silence", set.after.settled_silence, set.before.settled_silence);
  ratio("noise", set.after.noise, set.before.noise);
  state.counters[p + "same_finals"] = set.same_finals ? 1 : 0;
}

void BM_LiveEngineCpu(benchmark::State& state) {
  const Phases phases = make_phases();
  if (phases.speech.size() < 16000 + static_cast<std::size_t>(kSpeechTailSeconds * 16000)) {
    state.SkipWithError("speech fixtures missing: run tools/fixtures/generate-all.sh");
    return;
  }
  const char* baseline = std::getenv("TALLOWIN_BASELINE_EXE");
  const int repeats = env_int("LIVE_BENCH_REPEATS", 3);
  std::vector<ModelSetRuns> sets = {{"", kFixtures + "/models", {}, {}, 0, true}};
  const std::string realistic = kFixtures + "/bench-models";
  if (std::filesystem::is_directory(realistic + "/x-asr-480ms")) {
    sets.push_back({"realistic_", realistic, {}, {}, 0, true});
  } else {
    std::fprintf(stderr, "%s is missing (cmake --build build --target bench_fixtures): test models only\n",
                 realistic.c_str());
  }
  for (auto _ : state) {
    for (int i = 0; i < repeats; ++i) {
      for (ModelSetRuns& set : sets) {
        std::string why;
        if (!run_set_once(set, baseline, phases, &why)) {
          state.SkipWithError(why.c_str());
          return;
        }
      }
    }
  }
  for (const ModelSetRuns& set : sets) report_set(state, set, baseline != nullptr);
  if (sets.size() > 1) {
    state.counters["realistic_recogniser_cpu_s_per_audio_s"] =
        (median(sets[1].after.speech) - median(sets[0].after.speech)) / 100.0;
  }
}

}  // namespace

BENCHMARK(BM_LiveEngineCpu)->Unit(benchmark::kSecond)->Iterations(1);
