// The engine's CPU while it captions live: stdio mode fed at the speed of
// speech in 100 ms blocks, with translation (and draft translation) through
// the scripted stand-in for llama-server. For each phase, the engine
// process's user+sys time over the wall time, as % of one core:
//   speech   60 s of English speech, plus 5 s of silence so that its last
//            final is part of it;
//   silence  60 s of digital silence (zeros: the system track when nothing
//            plays); settled_silence is its second half alone, once the
//            VAD may skip it;
//   noise    60 s of a quiet noise floor (-60 dBFS: a room when nobody
//            speaks).
// Model loading is not counted (measuring starts after "ready").
//
// Before/after: TALLOWIN_BASELINE_EXE names another build of the engine
// (e.g. the previous commit built in a separate folder); both are then run
// alternately, LIVE_BENCH_REPEATS times each (default 3), and the medians
// and their ratios (after / before) are reported. LIVE_BENCH_SECONDS
// shortens the silence phases (default 60).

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

  ~LiveEngine() {
    if (to_engine_ >= 0) ::close(to_engine_);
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
  double silence_pct = 0;
  double settled_silence_pct = 0;
  double noise_pct = 0;
  int finals = 0;
  std::vector<std::string> finals_seen;
};

struct Phases {
  std::vector<std::int16_t> speech;
  std::vector<std::int16_t> silence;
  std::vector<std::int16_t> noise;
};

LiveRun run_live(const std::string& exe, const Phases& phases) {
  LiveRun run;
  LiveEngine engine(exe);
  captions::JsonObject start{{"cmd", "start"},          {"modelsDir", kFixtures + "/models"},
                             {"llamaBin", kScriptedServer}, {"targetLang", "fr"},
                             {"enableTranslation", true}, {"enableDraftTranslation", true}};
  if (!engine.send(captions::stringify_json(captions::JsonValue(start)) + "\n") ||
      !engine.wait_for_ready(std::chrono::seconds(120))) {
    return run;
  }
  run.speech_pct = feed_at_real_time(engine, phases.speech);
  const std::size_t half = phases.silence.size() / 2;
  const double first_half = feed_at_real_time(
      engine, std::vector<std::int16_t>(phases.silence.begin(), phases.silence.begin() + static_cast<std::ptrdiff_t>(half)));
  run.settled_silence_pct = feed_at_real_time(
      engine, std::vector<std::int16_t>(phases.silence.begin() + static_cast<std::ptrdiff_t>(half), phases.silence.end()));
  run.silence_pct = (first_half + run.settled_silence_pct) / 2.0;
  run.noise_pct = feed_at_real_time(engine, phases.noise);
  engine.send("{\"cmd\":\"stop\"}\n");
  run.finals = engine.finals();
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
  const double silence_s = env_int("LIVE_BENCH_SECONDS", 60);
  p.speech = read_wav_pcm16(kFixtures + "/speech/en_long_60s.wav");
  p.speech.resize(std::min<std::size_t>(p.speech.size(), 60 * 16000));
  p.speech.resize(p.speech.size() + static_cast<std::size_t>(kSpeechTailSeconds * 16000), 0);
  p.silence.assign(static_cast<std::size_t>(silence_s * 16000), 0);
  p.noise = noise_floor(silence_s);
  return p;
}

struct Medians {
  std::vector<double> speech, silence, settled_silence, noise;
  void add(const LiveRun& r) {
    speech.push_back(r.speech_pct);
    silence.push_back(r.silence_pct);
    settled_silence.push_back(r.settled_silence_pct);
    noise.push_back(r.noise_pct);
  }
};

void report(benchmark::State& state, const std::string& prefix, const Medians& m) {
  state.counters[prefix + "speech_pct"] = median(m.speech);
  state.counters[prefix + "silence_pct"] = median(m.silence);
  state.counters[prefix + "settled_silence_pct"] = median(m.settled_silence);
  state.counters[prefix + "noise_pct"] = median(m.noise);
}

void BM_LiveEngineCpu(benchmark::State& state) {
  const Phases phases = make_phases();
  if (phases.speech.size() < 16000) {
    state.SkipWithError("speech fixtures missing: run tools/fixtures/generate-all.sh");
    return;
  }
  const char* baseline = std::getenv("TALLOWIN_BASELINE_EXE");
  const int repeats = env_int("LIVE_BENCH_REPEATS", 3);
  Medians before;
  Medians after;
  int finals = 0;
  bool same_finals = true;
  for (auto _ : state) {
    for (int i = 0; i < repeats; ++i) {
      LiveRun old_run;
      if (baseline != nullptr) {
        old_run = run_live(baseline, phases);
        if (!old_run.ok) {
          state.SkipWithError("the baseline engine failed");
          return;
        }
        before.add(old_run);
      }
      const LiveRun new_run = run_live(TALLOWIN_EXE, phases);
      if (!new_run.ok) {
        state.SkipWithError("the engine failed (are the fixtures generated?)");
        return;
      }
      after.add(new_run);
      finals = new_run.finals;
      if (baseline != nullptr) same_finals = same_finals && old_run.finals_seen == new_run.finals_seen;
    }
  }
  report(state, "", after);
  state.counters["finals"] = finals;
  if (baseline == nullptr) return;
  report(state, "before_", before);
  state.counters["speech_after_over_before"] = median(after.speech) / median(before.speech);
  state.counters["silence_after_over_before"] = median(after.silence) / median(before.silence);
  state.counters["settled_silence_after_over_before"] =
      median(after.settled_silence) / median(before.settled_silence);
  state.counters["noise_after_over_before"] = median(after.noise) / median(before.noise);
  state.counters["same_finals"] = same_finals ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_LiveEngineCpu)->Unit(benchmark::kSecond)->Iterations(1);
