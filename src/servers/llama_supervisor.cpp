#include "servers/llama_supervisor.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/child_process.h"
#include "platform/executable_path.h"
#include "platform/library_path.h"
#include "servers/llama_server_args.h"
#include "servers/loopback_http.h"

namespace captions {
namespace {

constexpr int kPickedPortAttempts = 3;
constexpr int kPortProbeTimeoutMs = 100;
constexpr int kHealthTimeoutMs = 500;
constexpr int kHealthRetryMs = 150;
// How often the wait between health probes asks whether to give up.
constexpr int kInterruptPollMs = 25;
constexpr int kStopGraceMs = 3000;
constexpr int kStopPollMs = 50;
constexpr int kMaxPort = 65535;

void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

SpawnRequest server_launch(const LlamaServerSpec& spec, int port) {
  SpawnRequest request;
  if (!spec.supervisor_path.empty()) {
    // The engine's file may have been replaced or deleted since it started
    // (an update); the running image is still there to run the watchdog.
    request.argv = {path_to_run_self(spec.supervisor_path), "--supervise-child", std::to_string(::getpid()),
                    "--"};
  } else {
    // No watchdog in between: the server goes when the engine goes.
    request.end_with_parent = true;
  }
  for (std::string& arg : llama_server_args(spec, port)) request.argv.push_back(std::move(arg));
  if (!spec.library_dir.empty()) {
    const char* variable = library_path_variable();
    const char* current = std::getenv(variable);
    request.set_env.emplace_back(variable, prepend_library_dir(spec.library_dir, current ? current : ""));
  }
  request.unblock_signals = {SIGTERM, SIGINT};
  return request;
}

}  // namespace

LlamaSupervisor::~LlamaSupervisor() { stop(); }

pid_t LlamaSupervisor::pid() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

bool LlamaSupervisor::child_gone_locked() const {
  if (pid_ < 1) return true;
  int decoded = -1;
  const ReapResult reaped = reap_nonblocking(pid_, &decoded);
  if (reaped == ReapResult::kRunning) return false;
  if (reaped == ReapResult::kExited) last_exit_code = decoded;
  pid_ = -1;
  return true;
}

bool LlamaSupervisor::is_alive() const {
  std::lock_guard lock(mutex_);
  return !child_gone_locked();
}

void LlamaSupervisor::stop() {
  pid_t child;
  {
    std::lock_guard lock(mutex_);
    child = pid_;
    pid_ = -1;
  }
  if (child <= 0) return;
  terminate_and_reap(child, kStopGraceMs, kStopPollMs);
}

LlamaSupervisor::Health LlamaSupervisor::wait_until_healthy(int server_port, int timeout_ms,
                                                            const std::function<bool()>& interrupted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (interrupted && interrupted()) return Health::kInterrupted;
    {
      std::lock_guard lock(mutex_);
      if (pid_ < 1) return Health::kStoppedElsewhere;
      if (child_gone_locked()) return Health::kGone;
    }
    if (http_get_loopback(server_port, "/health", kHealthTimeoutMs).status == 200) {
      std::lock_guard lock(mutex_);
      if (pid_ < 1) return Health::kStoppedElsewhere;
      if (child_gone_locked()) return Health::kGone;
      return Health::kHealthy;
    }
    for (int slept = 0; slept < kHealthRetryMs; slept += kInterruptPollMs) {
      if (interrupted && interrupted()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(kInterruptPollMs));
    }
  }
  return Health::kTimedOut;
}

bool LlamaSupervisor::start(const LlamaServerSpec& spec, std::string* error, int timeout_ms,
                            const std::function<bool()>& interrupted) {
  stop();
  if (spec.binary_path.empty() || spec.model_path.empty()) {
    set_error(error, "llama-server binary or model path is empty");
    return false;
  }
  if (spec.port > kMaxPort) {
    // It would wrap around to another port (70000 is 4464) on the wire.
    set_error(error, "local port " + std::to_string(spec.port) + " is outside 1.." + std::to_string(kMaxPort));
    return false;
  }
  const bool fixed_port = spec.port >= 1;
  const int attempts = fixed_port ? 1 : kPickedPortAttempts;
  std::string last_error;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    stop();
    last_exit_code = -1;
    const int server_port = fixed_port ? spec.port : pick_free_loopback_port();
    if (server_port < 1) {
      last_error = "failed to allocate free loopback port";
      continue;
    }
    if (is_loopback_port_open(server_port, kPortProbeTimeoutMs)) {
      last_error = "local port " + std::to_string(server_port) + " is already in use";
      continue;
    }
    port = server_port;

    const pid_t child = spawn_process(server_launch(spec, server_port));
    if (child < 0) {
      set_error(error, "fork() failed for llama-server");
      return false;
    }
    {
      std::lock_guard lock(mutex_);
      pid_ = child;
    }

    const Health health = wait_until_healthy(server_port, timeout_ms, interrupted);
    if (health == Health::kHealthy) return true;
    if (health == Health::kInterrupted) {
      stop();
      set_error(error, "interrupted while waiting for llama-server /health");
      return false;
    }
    if (health == Health::kTimedOut) {
      stop();
      set_error(error, "timed out waiting for llama-server /health");
      return false;
    }
    last_error =
        "llama-server exited before becoming healthy (exit=" + std::to_string(last_exit_code.load()) + ")";
    stop();
    // A stop() from another thread means "give up", not "try another port".
    if (health == Health::kStoppedElsewhere || fixed_port || attempt == attempts) {
      set_error(error, last_error);
      return false;
    }
  }
  stop();
  set_error(error, last_error.empty() ? "failed to start llama-server" : last_error);
  return false;
}

}  // namespace captions
