// Start-up of the engine: "start" to "ready" in stdio mode with translation
// through the real llama-server on the tiny generated model, against the two
// things a start waits for, each measured alone in the same run:
//   models_ms   "start" to "ready" with translation off (the speech models);
//   server_ms   llama-server launched with the engine's arguments until
//               "/health" answers 200 (polled every 2 ms);
//   ready_ms    the whole start; goal: within 50 ms of the longer of the two.
// Medians of STARTUP_BENCH_REPEATS runs (default 5). Before/after:
// TALLOWIN_BASELINE_EXE names another build of the engine (e.g. main built
// in a separate folder); it is timed alternately with this one and the
// ratio ready_ms / before_ready_ms is reported.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "protocol/engine_config.h"
#include "pipeline/model_layout.h"
#include "servers/llama_server_args.h"
#include "servers/loopback_http.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kModels = std::string(TALLOWIN_FIXTURES_DIR) + "/models";
const std::string kLlamaServer = std::string(TALLOWIN_DEPS_DIR) + "/bin/llama-server";
constexpr int kThreads = 2;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

pid_t spawn(const std::vector<std::string>& args, int stdin_fd, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  // The servers' logs would bury the figures.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (stdout_fd < 0) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Milliseconds from "start" to "ready" of one engine; nullopt on failure.
std::optional<double> time_start(const std::string& exe, bool translation) {
  int in[2];
  int out[2];
  if (::pipe(in) != 0) return std::nullopt;
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::nullopt;
  }
  const pid_t pid = spawn({exe}, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  std::optional<double> ready_ms;
  if (pid > 0) {
    const std::string start = std::string(R"({"cmd":"start","modelsDir":")") + kModels +
                              R"(","threads":)" + std::to_string(kThreads) + R"(,"enableTranslation":)" +
                              (translation ? "true" : "false") + R"(,"enableDraftTranslation":false,)" +
                              R"("targetLang":"fr","llamaBin":")" + kLlamaServer + "\"}\n";
    const auto t0 = Clock::now();
    if (::write(in[1], start.data(), start.size()) == static_cast<ssize_t>(start.size())) {
      std::string seen;
      char buf[4096];
      for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find("\"type\":\"ready\"") != std::string::npos) {
          ready_ms = ms_since(t0);
          break;
        }
        if (seen.find("\"type\":\"error\"") != std::string::npos) break;
      }
    }
    const std::string stop = "{\"cmd\":\"stop\"}\n";
    if (::write(in[1], stop.data(), stop.size()) < 0) ::kill(pid, SIGTERM);
  }
  ::close(in[1]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  return ready_ms;
}

// Milliseconds from launching llama-server as the engine does until its
// "/health" answers 200.
std::optional<double> time_server_health() {
  captions::EngineConfig config;
  config.models_dir = kModels;
  config.llama_bin = kLlamaServer;
  config.threads = kThreads;
  config.target_lang = "fr";
  const std::optional<captions::LlamaServerSpec> spec = captions::translation_server_spec(config);
  const int port = captions::pick_free_loopback_port();
  if (!spec || port < 1) return std::nullopt;
  const auto t0 = Clock::now();
  const captions::ServerEndpoint endpoint = captions::ServerEndpoint::tcp(port);
  const pid_t pid = spawn(captions::llama_server_args(*spec, endpoint), -1, -1);
  if (pid <= 0) return std::nullopt;
  std::optional<double> healthy_ms;
  while (ms_since(t0) < 60000 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (captions::http_get_loopback(endpoint, "/health", 500).status == 200) {
      healthy_ms = ms_since(t0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return healthy_ms;
}

void BM_StartToReady(benchmark::State& state) {
  const char* repeats_text = std::getenv("STARTUP_BENCH_REPEATS");
  const int repeats = repeats_text != nullptr && std::atoi(repeats_text) > 0 ? std::atoi(repeats_text) : 5;
  const char* baseline = std::getenv("TALLOWIN_BASELINE_EXE");
  std::vector<double> models, server, ready, before;
  for (auto _ : state) {
    for (int i = 0; i < repeats; ++i) {
      const auto m = time_start(TALLOWIN_EXE, false);
      const auto s = time_server_health();
      const auto r = time_start(TALLOWIN_EXE, true);
      const auto b = baseline != nullptr ? time_start(baseline, true) : std::optional<double>(0.0);
      if (!m || !s || !r || !b) {
        state.SkipWithError("a start failed (fixtures and llama-server built?)");
        return;
      }
      models.push_back(*m);
      server.push_back(*s);
      ready.push_back(*r);
      before.push_back(*b);
    }
  }
  const double longer = std::max(median(models), median(server));
  state.counters["models_ms"] = median(models);
  state.counters["server_ms"] = median(server);
  state.counters["ready_ms"] = median(ready);
  state.counters["ready_minus_longer_ms"] = median(ready) - longer;
  if (baseline == nullptr) return;
  state.counters["before_ready_ms"] = median(before);
  state.counters["before_minus_longer_ms"] = median(before) - longer;
  state.counters["ready_over_before"] = median(ready) / median(before);
}

}  // namespace

BENCHMARK(BM_StartToReady)->Unit(benchmark::kMillisecond)->Iterations(1);
