// WAV mode on long files: the engine's peak memory for 1, 10 and 60 minutes
// of speech (the generated 60 s sample repeated), run as fast as possible;
// it should not grow with the length. And a fast run against a --realtime
// run of the same speech: the finals must be the same (text, times,
// speaker, refined), the fast one only sooner (speed as x real time).
//
// WAV_BENCH_MINUTES: lengths for the memory figures (default "1,10,60").
// WAV_BENCH_REALTIME_MINUTES: length of the fast/realtime pair (default 10;
// the realtime run takes that long; 0 leaves it out).
// TALLOWIN_BASELINE_EXE: another build whose peak memory is shown beside.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"

// Runs the engine as a child process on generated WAV files and compares its memory, speed and
// final captions. long_speech_file writes the input to /tmp, run_wav starts an engine on it,
// collects its standard output and resource use, and reduces each final event to a string. The two
// benchmarks turn these results into counters and delete the file afterwards. The first compares
// lengths, the second compares a fast run with a paced one.
extern char** environ;

namespace {

const std::string kFixtures = TALLOWIN_FIXTURES_DIR;

// The defaults describe a run that never started: the exit code stays -1, which callers treat as
// failure.
struct WavRun {
  double wall_s = 0;
  long peak_rss_kib = 0;
  int exit_code = -1;
  std::vector<std::string> finals;  // what must match between runs
};

// A 16 kHz mono WAV of `minutes` of the 60 s sample repeated.
std::string long_speech_file(int minutes) {
  std::ifstream in(kFixtures + "/speech/en_long_60s.wav", std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t data = b.find("data");
  if (data == std::string::npos) return "";
  // Skips the four-letter tag and the 4-byte size after it; the rest of the file is taken as
  // samples.
  const std::string pcm = b.substr(data + 8);
  // 16000 samples of 2 bytes make 32000 bytes a second, so one minute is 1,920,000 bytes.
  const std::uint64_t bytes = std::uint64_t{32000} * 60 * static_cast<std::uint64_t>(minutes);
  const std::string path = "/tmp/tallowin_wav_bench_" + std::to_string(::getpid()) + "_" + std::to_string(minutes) + ".wav";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // WAV numbers are little-endian, so the lowest byte goes out first, whatever the host's byte
  // order.
  auto u32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  out << "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36, plus the samples.
  u32(static_cast<std::uint32_t>(36 + bytes));
  out << "WAVEfmt ";
  u32(16);
  // PCM format 1, then one channel. The explicit length is needed because the bytes contain zeros,
  // which would end a C string.
  out.write("\x01\x00\x01\x00", 4);
  u32(16000);
  u32(32000);
  // 2 bytes per sample frame, then 16 bits per sample.
  out.write("\x02\x00\x10\x00", 4);
  out << "data";
  u32(static_cast<std::uint32_t>(bytes));
  for (std::uint64_t written = 0; written < bytes;) {
    // The last copy is cut short so that the data matches the size in the header exactly.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pcm.size(), bytes - written));
    out.write(pcm.data(), static_cast<std::streamsize>(n));
    written += n;
  }
  return path;
}

WavRun run_wav(const std::string& exe, const std::string& wav, bool realtime) {
  std::vector<std::string> args = {exe, "--wav", wav, "--models-dir", kFixtures + "/models", "--no-translation",
                                   "--threads", "2"};
  // Must come before argv is filled: growing args could move its strings and leave the pointers
  // dangling.
  if (realtime) args.push_back("--realtime");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  WavRun run;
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
  std::string text;
  if (spawned == 0) {
    char buf[65536];
    // The output is drained before the wait, as a child blocked on a full pipe would never exit.
    // Zero means that the write end is closed everywhere, which is why the parent closed its own
    // copy first.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
      if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  if (spawned != 0) return run;
  int status = 0;
  // wait4 fills this for the one child it reaps, so the peak of an earlier, larger run can't leak
  // into this one.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // Counted from before the spawn, so process start and model loading lower the reported speed.
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  run.peak_rss_kib = usage.ru_maxrss;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto event = captions::parse_json(line);
    if (!event) continue;
    const auto& o = event->as_object();
    const auto type = o.find("type");
    if (type == o.end() || type->second.as_string() != "final") continue;
    std::string summary;
    // Only these fields are compared; a missing one is left out of the string. "refined" comes
    // last, so an unrefined final ends in "|false|", which the fast/realtime benchmark searches
    // for.
    for (const char* key : {"utteranceId", "startMs", "endMs", "sourceText", "speakerId", "refined"}) {
      const auto it = o.find(key);
      if (it != o.end()) summary += captions::stringify_json(it->second) + "|";
    }
    run.finals.push_back(summary);
  }
  return run;
}

std::vector<int> minutes_list() {
  const char* text = std::getenv("WAV_BENCH_MINUTES");
  std::vector<int> out;
  std::istringstream in(text != nullptr ? text : "1,10,60");
  for (std::string item; std::getline(in, item, ',');) {
    // Items that are not positive numbers are dropped: "1,x,10" gives 1 and 10.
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
      const WavRun run = run_wav(TALLOWIN_EXE, wav, false);
      if (run.exit_code != 0) {
        ::unlink(wav.c_str());
        state.SkipWithError("engine run failed (are the fixtures generated?)");
        return;
      }
      const double mib = static_cast<double>(run.peak_rss_kib) / 1024.0;
      const std::string name = std::to_string(minutes) + "min_";
      state.counters[name + "peak_rss_MiB"] = mib;
      state.counters[name + "x_realtime"] = minutes * 60.0 / run.wall_s;
      // Zero means no length has been measured yet. Peaks of 300, 310 and 305 MiB would give a
      // spread of 10.
      lowest = lowest == 0 ? mib : std::min(lowest, mib);
      highest = std::max(highest, mib);
      if (baseline != nullptr) {
        const WavRun old_run = run_wav(baseline, wav, false);
        state.counters["before_" + name + "peak_rss_MiB"] = static_cast<double>(old_run.peak_rss_kib) / 1024.0;
      }
      ::unlink(wav.c_str());
    }
    state.counters["spread_MiB"] = highest - lowest;
  }
}

void BM_WavModeFastMatchesRealtime(benchmark::State& state) {
  const char* text = std::getenv("WAV_BENCH_REALTIME_MINUTES");
  // Text that is not a number also reads as 0 and leaves the benchmark out.
  const int minutes = text != nullptr ? std::atoi(text) : 10;
  if (minutes <= 0) {
    state.SkipWithError("left out (WAV_BENCH_REALTIME_MINUTES=0)");
    return;
  }
  for (auto _ : state) {
    const std::string wav = long_speech_file(minutes);
    const WavRun fast = run_wav(TALLOWIN_EXE, wav, false);
    const WavRun paced = run_wav(TALLOWIN_EXE, wav, true);
    ::unlink(wav.c_str());
    if (fast.exit_code != 0 || paced.exit_code != 0) {
      state.SkipWithError("engine run failed (are the fixtures generated?)");
      return;
    }
    std::size_t unrefined = 0;
    for (const auto& f : fast.finals) unrefined += f.find("|false|") != std::string::npos;
    state.counters["finals"] = static_cast<double>(fast.finals.size());
    state.counters["fast_unrefined"] = static_cast<double>(unrefined);
    // Equal means the same finals in the same order. A difference shows as 0 in this counter and
    // does not fail the benchmark.
    state.counters["same_finals"] = fast.finals == paced.finals ? 1 : 0;
    state.counters["fast_x_realtime"] = minutes * 60.0 / fast.wall_s;
  }
}

}  // namespace

// One iteration, since a single pass already covers every length; otherwise the library would
// choose the count itself.
BENCHMARK(BM_WavModePeakMemoryByLength)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_WavModeFastMatchesRealtime)->Unit(benchmark::kSecond)->Iterations(1);
