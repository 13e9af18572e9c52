#include "servers/llama_supervisor.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "common/error_out.h"
#include "platform/child_process.h"
#include "platform/executable_path.h"
#include "platform/library_path.h"
#include "platform/secure_random.h"
#include "servers/llama_server_args.h"
#include "servers/llama_server_binary.h"
#include "servers/loopback_http.h"
#include "servers/server_log.h"
#include "servers/server_runtime_dir.h"

namespace captions {
namespace {

// Launches of a server on a socket of its own when each one exits before it
// is healthy (a fixed port gets one).
constexpr int kSocketLaunchAttempts = 3;
// 128 bits of key per launch.
constexpr std::size_t kApiKeyBytes = 16;
constexpr int kPortProbeTimeoutMs = 100;
constexpr int kHealthTimeoutMs = 500;
// A server is polled often while it is likely to come up soon, so "ready"
// follows its health within 10 ms (a refused or 503 probe costs the two
// processes well under a millisecond); a long load is polled less.
constexpr int kFastHealthRetryMs = 10;
constexpr int kFastHealthPhaseMs = 5000;
constexpr int kHealthRetryMs = 150;
// How often the wait between health probes asks whether to give up.
constexpr int kInterruptPollMs = 25;
constexpr int kStopGraceMs = 3000;
constexpr int kStopPollMs = 50;
constexpr int kMaxPort = 65535;

// The server's environment is the engine's without the variables that
// would change the server (see kServerEnvPrefixesDropped), plus its key.
// `server_dir`, when set, goes to the watchdog, which removes it at the end.
SpawnRequest server_launch(const LlamaServerSpec& spec, const ServerEndpoint& endpoint,
                           const std::string& server_dir) {
  SpawnRequest request;
  request.drop_env = {kWatchdogServerDirVariable};
  request.drop_env_prefixes.assign(kServerEnvPrefixesDropped.begin(), kServerEnvPrefixesDropped.end());
  if (!spec.supervisor_path.empty()) {
    // The engine's file may have been replaced or deleted since it started
    // (an update); the running image is still there to run the watchdog.
    request.argv = {path_to_run_self(spec.supervisor_path), "--supervise-child", std::to_string(::getpid()),
                    "--"};
    if (!server_dir.empty()) request.set_env.emplace_back(kWatchdogServerDirVariable, server_dir);
  } else {
    // No watchdog in between: the server goes when the engine goes.
    request.end_with_parent = true;
  }
  for (std::string& arg : llama_server_args(spec, endpoint)) request.argv.push_back(std::move(arg));
  if (!spec.library_dir.empty()) request.set_env.push_back(library_path_with(spec.library_dir));
  request.set_env.emplace_back(kServerApiKeyVariable, endpoint.api_key);
  request.unblock_signals = {SIGTERM, SIGINT};
  request.working_dir = kServerWorkingDir;
  return request;
}

// The watchdog and the server run in kServerWorkingDir: paths relative to
// the engine's folder are resolved here, before they move.
void make_paths_absolute(LlamaServerSpec& spec) {
  for (std::string* path :
       {&spec.supervisor_path, &spec.binary_path, &spec.model_path, &spec.mmproj_path, &spec.library_dir}) {
    *path = absolute_server_path(*path);
  }
}

// Pause before the next health probe: 10 ms during the first seconds, then
// 150 ms.
int health_retry_ms(std::chrono::steady_clock::duration waited) {
  return waited >= std::chrono::milliseconds(kFastHealthPhaseMs) ? kHealthRetryMs : kFastHealthRetryMs;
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

ServerEndpoint LlamaSupervisor::endpoint() const {
  std::lock_guard lock(mutex_);
  return endpoint_;
}

void LlamaSupervisor::use_endpoint(ServerEndpoint endpoint) {
  std::lock_guard lock(mutex_);
  endpoint_ = std::move(endpoint);
}

void LlamaSupervisor::stop() {
  pid_t child;
  std::optional<PrivateRuntimeDir> server_dir;  // removed once the server is gone
  std::unique_ptr<CappedOutputCopier> log;       // takes the server's last words, then ends
  {
    std::lock_guard lock(mutex_);
    child = pid_;
    pid_ = -1;
    server_dir = std::exchange(server_dir_, std::nullopt);
    log = std::move(log_);
  }
  if (child <= 0) return;
  terminate_and_reap(child, kStopGraceMs, kStopPollMs);
}

LlamaSupervisor::Health LlamaSupervisor::wait_until_healthy(const ServerEndpoint& endpoint, int timeout_ms,
                                                            const std::function<bool()>& interrupted) {
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (interrupted && interrupted()) return Health::kInterrupted;
    {
      std::lock_guard lock(mutex_);
      if (pid_ < 1) return Health::kStoppedElsewhere;
      if (child_gone_locked()) return Health::kGone;
    }
    // "/health" is open to anyone: the probe goes without the key.
    const int status = http_get_loopback(endpoint.without_key(), "/health", kHealthTimeoutMs).status;
    bool ready = status == 200;
    if (status != 0 && !endpoint.uses_socket()) {
      // Any process may listen on a TCP port: whoever answered must be
      // the server launched here before it counts (or gets the key).
      const ListenerOwner owner = listener_owner(endpoint.port);
      if (owner == ListenerOwner::kOther) return Health::kForeignListener;
      if (owner == ListenerOwner::kUnknown) return Health::kListenerUnknown;
      if (owner == ListenerOwner::kNobody) ready = false;  // gone since it answered: ask again
    }
    if (ready) {
      std::lock_guard lock(mutex_);
      if (pid_ < 1) return Health::kStoppedElsewhere;
      if (child_gone_locked()) return Health::kGone;
      return Health::kHealthy;
    }
    const int pause = health_retry_ms(std::chrono::steady_clock::now() - began);
    for (int slept = 0; slept < pause; slept += kInterruptPollMs) {
      if (interrupted && interrupted()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kInterruptPollMs, pause - slept)));
    }
  }
  return Health::kTimedOut;
}

ListenerOwner LlamaSupervisor::listener_owner(int server_port) const {
  pid_t child;
  {
    std::lock_guard lock(mutex_);
    child = pid_;
  }
  // The watchdog's descendants are looked at too: the server is its child.
  // Without a child (stopped meanwhile) nothing counts; the wait sees why.
  return child > 0 ? loopback_listener_owner(server_port, child) : ListenerOwner::kNobody;
}

bool LlamaSupervisor::start(const LlamaServerSpec& spec, std::string* error, int timeout_ms,
                            const std::function<bool()>& interrupted) {
  return launch(spec, error) && wait_ready(error, timeout_ms, interrupted);
}

bool LlamaSupervisor::launch(const LlamaServerSpec& spec, std::string* error) {
  stop();
  spec_ = spec;
  launches_ = 0;
  if (spec.model_path.empty()) {
    set_error(error, "llama-server binary or model path is empty");
    return false;
  }
  spec_.binary_path = find_llama_server(spec.binary_path, llama_server_places(), error, spec.binary_setting);
  if (spec_.binary_path.empty()) return false;
  make_paths_absolute(spec_);
  if (spec.port > kMaxPort) {
    // It would wrap around to another port (70000 is 4464) on the wire.
    set_error(error, "local port " + std::to_string(spec.port) + " is outside 1.." + std::to_string(kMaxPort));
    return false;
  }
  // Folders of engines that were killed along with their watchdogs.
  remove_orphaned_runtime_dirs(kServerDirPrefix);
  return spawn_next(error);
}

bool LlamaSupervisor::spawn_next(std::string* error) {
  const bool fixed_port = spec_.port >= 1;
  const int attempts = fixed_port ? 1 : kSocketLaunchAttempts;
  std::string last_error;
  while (launches_ < attempts) {
    ++launches_;
    stop();
    last_exit_code = -1;
    ServerEndpoint server_endpoint;
    std::optional<PrivateRuntimeDir> server_dir;
    if (fixed_port) {
      if (is_loopback_port_open(spec_.port, kPortProbeTimeoutMs)) {
        last_error = "local port " + std::to_string(spec_.port) + " is already in use";
        continue;
      }
      server_endpoint = ServerEndpoint::tcp(spec_.port);
    } else {
      server_dir = PrivateRuntimeDir::create(kServerDirPrefix, kServerSocketName.size(), &last_error);
      if (!server_dir) continue;
      server_endpoint = ServerEndpoint::local_socket(server_dir->path() + "/" + std::string(kServerSocketName));
    }
    // A fresh key per launch: one that reached a listener that was not the
    // server opens nothing later.
    server_endpoint.api_key = random_hex(kApiKeyBytes);
    if (server_endpoint.api_key.empty()) {
      set_error(error, "no random numbers for llama-server's API key");
      return false;
    }
    std::unique_ptr<CappedOutputCopier> log;
    if (!spec_.log_path.empty()) {
      log = start_server_log(spec_.log_path, error);
      if (!log) return false;
    }
    SpawnRequest request = server_launch(spec_, server_endpoint, server_dir ? server_dir->path() : std::string());
    if (log) request.stdout_fd = request.stderr_fd = log->write_fd();
    const pid_t child = spawn_process(request);
    if (log) log->close_write_end();
    if (child < 0) {
      set_error(error, "fork() failed for llama-server");
      return false;
    }
    if (fixed_port) {
      // A port is anyone's once the server is gone: every request checks
      // again that the listener is still the launched one before it sends
      // the key and the user's text.
      server_endpoint.listener_is_ours = [port = spec_.port, child] {
        return loopback_listener_owner(port, child) == ListenerOwner::kProcessTree;
      };
    }
    std::lock_guard lock(mutex_);
    pid_ = child;
    endpoint_ = std::move(server_endpoint);
    server_dir_ = std::move(server_dir);
    log_ = std::move(log);
    return true;
  }
  stop();
  set_error(error, last_error.empty() ? "failed to start llama-server" : last_error);
  return false;
}

bool LlamaSupervisor::wait_ready(std::string* error, int timeout_ms, const std::function<bool()>& interrupted) {
  for (;;) {
    const Health health = wait_until_healthy(endpoint(), timeout_ms, interrupted);
    if (health == Health::kHealthy) return true;
    if (health == Health::kForeignListener || health == Health::kListenerUnknown) {
      const std::string port_text = "local port " + std::to_string(spec_.port);
      stop();
      set_error(error, health == Health::kForeignListener
                           ? "the listener on " + port_text + " is not the launched llama-server"
                           : "cannot tell whether the listener on " + port_text + " is the launched llama-server");
      return false;
    }
    if (health == Health::kInterrupted) {
      stop();
      set_error(error, "interrupted while waiting for llama-server /health");
      return false;
    }
    if (health == Health::kTimedOut) {
      stop();
      set_error(error, "timed out waiting for llama-server /health" + server_output_note(spec_.log_path, spec_.log_setting));
      return false;
    }
    const std::string exited =
        "llama-server exited before becoming healthy (exit=" + std::to_string(last_exit_code.load()) + ")" +
        server_output_note(spec_.log_path, spec_.log_setting);
    stop();
    // A stop() from another thread means "give up", not "launch again".
    const bool fixed_port = spec_.port >= 1;
    if (health == Health::kStoppedElsewhere || fixed_port || launches_ >= kSocketLaunchAttempts) {
      set_error(error, exited);
      return false;
    }
    if (!spawn_next(error)) return false;
  }
}

}  // namespace captions
