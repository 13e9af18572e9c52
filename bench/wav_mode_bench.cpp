// WAV mode of the engine binary on 60 s of generated speech: how fast a file
// runs through the whole engine (wall time, real-time factor, peak memory of
// the process), and with --realtime how long the host waits for each final
// after the speech ended and for the first draft after speech began. Compare
// with bench_asr's BM_RuntimeFeedStreaming, the speech runtime alone on the
// same audio.
//
// Long files: BM_WavModePeakMemoryByLength gives the peak memory for 1, 10
// and 60 minutes of speech (the sample repeated; WAV_BENCH_MINUTES, e.g.
// "1,10,60", the default), which should not grow with the length, beside
// the build TALLOWIN_BASELINE_EXE names when set. BM_WavModeFastMatchesRealtime
// runs WAV_BENCH_REALTIME_MINUTES (default 10; 0 leaves it out) as fast as
// possible and with --realtime: the finals must be the same (text, times,
// speaker, refined), the fast run only sooner (speed as x real time).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/fixtures.h"

extern char** environ;

namespace {

const std::string kFixtures = TALLOWIN_FIXTURES_DIR;
const std::string kSpeech = kFixtures + "/speech/en_long_60s.wav";
constexpr double kSpeechSamples = 1020744;  // the sample's length

std::int64_t epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct EngineRun {
  std::vector<captions::JsonValue> events;
  double wall_s = 0;
  std::int64_t exit_epoch_ms = 0;
  long peak_rss_kib = 0;
  int exit_code = -1;
};

// Runs the engine (`exe`) in WAV mode on `wav` with `extra` options,
// collecting its events.
EngineRun run_wav_mode(const std::vector<std::string>& extra, const std::string& wav = kSpeech,
                       const std::string& exe = TALLOWIN_EXE) {
  std::vector<std::string> args = {exe, "--wav", wav, "--models-dir", kFixtures + "/models",
                                   "--no-translation", "--threads", "2"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  EngineRun run;
  int out[2];
  if (::pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return run;
  }
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  run.exit_epoch_ms = epoch_ms();
  run.peak_rss_kib = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (auto v = captions::parse_json(line)) run.events.push_back(std::move(*v));
  }
  return run;
}

std::string type_of(const captions::JsonValue& e) {
  const auto it = e.as_object().find("type");
  return it == e.as_object().end() ? "" : it->second.as_string();
}

std::int64_t int_of(const captions::JsonValue& e, const char* key) {
  const auto it = e.as_object().find(key);
  if (it == e.as_object().end()) return 0;
  const auto* i = it->second.get_if<std::int64_t>();
  return i != nullptr ? *i : 0;
}

// The speech spans of the sample (seconds), from the generator's notes.
std::vector<std::pair<double, double>> speech_spans() {
  std::ifstream in(kFixtures + "/speech/README.txt");
  std::vector<std::pair<double, double>> spans;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("en_long_60s.wav", 0) == 0) {
      inside = true;
    } else if (inside && line.rfind("  speech", 0) == 0) {
      double a = 0, b = 0;
      if (std::sscanf(line.c_str(), "  speech %lf - %lf", &a, &b) == 2) spans.emplace_back(a, b);
    } else if (inside) {
      break;
    }
  }
  return spans;
}

void BM_WavModeAsFastAsPossible(benchmark::State& state) {
  EngineRun run;
  double total_s = 0;
  long peak_kib = 0;
  for (auto _ : state) {
    run = run_wav_mode({});
    state.SetIterationTime(run.wall_s);
    total_s += run.wall_s;
    peak_kib = std::max(peak_kib, run.peak_rss_kib);
  }
  if (run.exit_code != 0) {
    state.SkipWithError("engine run failed (are the fixtures generated?)");
    return;
  }
  const double audio_s = kSpeechSamples / 16000.0;
  std::size_t finals = 0;
  for (const auto& e : run.events) finals += type_of(e) == "final";
  state.counters["audio_s"] = audio_s;
  state.counters["rtf"] = total_s / static_cast<double>(state.iterations()) / audio_s;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["finals"] = static_cast<double>(finals);
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void BM_WavModeRealtimeLatency(benchmark::State& state) {
  EngineRun run;
  for (auto _ : state) {
    run = run_wav_mode({"--realtime"});
    state.SetIterationTime(run.wall_s);
  }
  const auto spans = speech_spans();
  if (run.exit_code != 0 || spans.empty()) {
    state.SkipWithError("engine run failed (are the fixtures generated?)");
    return;
  }
  // Feeding starts right after "ready" and sleeps 100 ms after every block,
  // so it falls behind the clock by the time each push takes (seconds on a
  // loaded machine). Stream time t is taken as fed at the matching point of
  // the feeding window, from "ready" to the exit: a linear spread of that
  // overrun.
  std::int64_t ready_ms = 0;
  for (const auto& e : run.events) {
    if (type_of(e) == "ready") ready_ms = int_of(e, "tsMs");
  }
  const double audio_s = kSpeechSamples / 16000.0;
  const double pace = static_cast<double>(run.exit_epoch_ms - ready_ms) / 1000.0 / audio_s;
  auto fed_at_ms = [&](double stream_s) { return static_cast<double>(ready_ms) + stream_s * pace * 1000.0; };

  double first_draft_ms = -1;
  std::vector<double> final_delays;
  std::vector<double> commit_to_final;
  for (const auto& e : run.events) {
    const std::string type = type_of(e);
    if (type == "draft" && first_draft_ms < 0) {
      first_draft_ms = static_cast<double>(int_of(e, "tsMs")) - fed_at_ms(spans.front().first);
    }
    if (type != "final") continue;
    // The speaker stopped at the end of the last speech span this
    // utterance overlaps.
    const double start = int_of(e, "startMs") / 1000.0;
    const double end = int_of(e, "endMs") / 1000.0;
    double speech_end = end;
    for (const auto& [a, b] : spans) {
      if (a < end && b > start) speech_end = std::min(b, end);
    }
    final_delays.push_back(static_cast<double>(int_of(e, "tsMs")) - fed_at_ms(speech_end));
    commit_to_final.push_back(static_cast<double>(int_of(e, "tsMs") - int_of(e, "committedTsMs")));
  }
  state.counters["finals"] = static_cast<double>(final_delays.size());
  state.counters["feed_overrun_s"] = run.wall_s - audio_s;
  state.counters["commit_to_final_median_ms"] = percentile(commit_to_final, 0.5);
  state.counters["final_delay_median_ms"] = percentile(final_delays, 0.5);
  state.counters["final_delay_worst_ms"] = final_delays.empty() ? 0 : *std::max_element(final_delays.begin(), final_delays.end());
  state.counters["first_draft_after_speech_ms"] = first_draft_ms;
}


// A 16 kHz mono WAV of `minutes` of the 60 s sample repeated.
std::string long_speech_file(int minutes) {
  const std::vector<std::int16_t> samples = captions::testing::read_wav_pcm16(kFixtures + "/speech/en_long_60s.wav");
  if (samples.empty()) return "";
  const std::string pcm(reinterpret_cast<const char*>(samples.data()), 2 * samples.size());  // little-endian host
  const std::uint64_t bytes = std::uint64_t{32000} * 60 * static_cast<std::uint64_t>(minutes);
  const std::string path = "/tmp/tallowin_wav_bench_" + std::to_string(::getpid()) + "_" + std::to_string(minutes) + ".wav";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  out << "RIFF";
  u32(static_cast<std::uint32_t>(36 + bytes));
  out << "WAVEfmt ";
  u32(16);
  out.write("\x01\x00\x01\x00", 4);
  u32(16000);
  u32(32000);
  out.write("\x02\x00\x10\x00", 4);
  out << "data";
  u32(static_cast<std::uint32_t>(bytes));
  for (std::uint64_t written = 0; written < bytes;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pcm.size(), bytes - written));
    out.write(pcm.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  return path;
}

// What must match between two runs of the same audio: each final's text,
// times, speaker and refined flag.
std::vector<std::string> final_summaries(const EngineRun& run) {
  std::vector<std::string> out;
  for (const auto& e : run.events) {
    if (type_of(e) != "final") continue;
    std::string summary;
    for (const char* key : {"utteranceId", "startMs", "endMs", "sourceText", "speakerId", "refined"}) {
      const auto it = e.as_object().find(key);
      if (it != e.as_object().end()) summary += captions::stringify_json(it->second) + "|";
    }
    out.push_back(summary);
  }
  return out;
}

std::vector<int> minutes_list() {
  const char* text = std::getenv("WAV_BENCH_MINUTES");
  std::vector<int> out;
  std::istringstream in(text != nullptr ? text : "1,10,60");
  for (std::string item; std::getline(in, item, ',');) {
    if (std::atoi(item.c_str()) > 0) out.push_back(std::atoi(item.c_str()));
  }
  return out;
}

void BM_WavModePeakMemoryByLength(benchmark::State& state) {
  const char* baseline = std::getenv("TALLOWIN_BASELINE_EXE");
  for (auto _ : state) {
    double lowest = 0;
    double highest = 0;
    for (const int minutes : minutes_list()) {
      const std::string wav = long_speech_file(minutes);
      const EngineRun run = run_wav_mode({}, wav);
      if (run.exit_code != 0) {
        ::unlink(wav.c_str());
        state.SkipWithError("engine run failed (are the fixtures generated?)");
        return;
      }
      const double mib = static_cast<double>(run.peak_rss_kib) / 1024.0;
      const std::string name = std::to_string(minutes) + "min_";
      state.counters[name + "peak_rss_MiB"] = mib;
      state.counters[name + "x_realtime"] = minutes * 60.0 / run.wall_s;
      lowest = lowest == 0 ? mib : std::min(lowest, mib);
      highest = std::max(highest, mib);
      if (baseline != nullptr) {
        const EngineRun old_run = run_wav_mode({}, wav, baseline);
        state.counters["before_" + name + "peak_rss_MiB"] = static_cast<double>(old_run.peak_rss_kib) / 1024.0;
      }
      ::unlink(wav.c_str());
    }
    state.counters["spread_MiB"] = highest - lowest;
  }
}

void BM_WavModeFastMatchesRealtime(benchmark::State& state) {
  const char* text = std::getenv("WAV_BENCH_REALTIME_MINUTES");
  const int minutes = text != nullptr ? std::atoi(text) : 10;
  if (minutes <= 0) {
    state.SkipWithError("left out (WAV_BENCH_REALTIME_MINUTES=0)");
    return;
  }
  for (auto _ : state) {
    const std::string wav = long_speech_file(minutes);
    const EngineRun fast_run = run_wav_mode({}, wav);
    const EngineRun paced_run = run_wav_mode({"--realtime"}, wav);
    ::unlink(wav.c_str());
    if (fast_run.exit_code != 0 || paced_run.exit_code != 0) {
      state.SkipWithError("engine run failed (are the fixtures generated?)");
      return;
    }
    const std::vector<std::string> fast = final_summaries(fast_run);
    std::size_t unrefined = 0;
    for (const auto& f : fast) unrefined += f.find("|false|") != std::string::npos;
    state.counters["finals"] = static_cast<double>(fast.size());
    state.counters["fast_unrefined"] = static_cast<double>(unrefined);
    state.counters["same_finals"] = fast == final_summaries(paced_run) ? 1 : 0;
    state.counters["fast_x_realtime"] = minutes * 60.0 / fast_run.wall_s;
  }
}

}  // namespace

BENCHMARK(BM_WavModeAsFastAsPossible)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WavModeRealtimeLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WavModePeakMemoryByLength)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_WavModeFastMatchesRealtime)->Unit(benchmark::kSecond)->Iterations(1);
