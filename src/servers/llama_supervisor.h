#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/capped_output_copier.h"
#include "platform/listener_owner.h"
#include "platform/private_runtime_dir.h"
#include "servers/llama_server_spec.h"
#include "servers/server_endpoint.h"

namespace captions {

// Owns one llama-server child (or the watchdog process in front of it):
// finds its executable (llama_server_binary.h), starts it on a Unix-domain
// socket in a private folder of its own (or on the launch's fixed port on
// 127.0.0.1) with a fresh API key and its output going to the launch's log
// (or nowhere), waits until
// "/health" answers 200, tells whether it still runs and stops it. stop(),
// is_alive() and endpoint() may run on other threads while start() is
// polling.
class LlamaSupervisor {
 public:
  LlamaSupervisor() = default;
  ~LlamaSupervisor();
  LlamaSupervisor(const LlamaSupervisor&) = delete;
  LlamaSupervisor& operator=(const LlamaSupervisor&) = delete;

  // True once the server answers "/health" with 200 within timeout_ms. On
  // false *error (when non-null) holds the reason; untouched on success.
  // `interrupted`, when given, is asked while waiting for the server: when it
  // says yes the child is stopped and start returns false at once.
  bool start(const LlamaServerSpec& spec, std::string* error, int timeout_ms,
             const std::function<bool()>& interrupted = {});
  // start in two halves, so that other work can run while the server loads:
  // launch spawns the child and returns at once (false, with the reason,
  // when it cannot); wait_ready then waits as start does, launching again
  // (up to three launches in all) when a server on a socket exits before it
  // is healthy. On a fixed port the server counts as healthy only once the
  // listener that answers is a socket the child holds; another process's
  // listener fails the start.
  bool launch(const LlamaServerSpec& spec, std::string* error);
  bool wait_ready(std::string* error, int timeout_ms, const std::function<bool()>& interrupted = {});
  // Ends the child: SIGTERM, then SIGKILL 3 s later, and removes its socket
  // folder. Safe at any time, repeatedly.
  void stop();
  // Whether the child still runs; reaps it (recording its status) if not.
  bool is_alive() const;
  // Process id of the child (or its watchdog); -1 when there is none.
  pid_t pid() const;

  // Where the current (or last) server takes requests, with its key; empty
  // (TCP port 0) before the first launch. On a TCP port every connection
  // first checks that the listener is still the launched server's.
  ServerEndpoint endpoint() const;
  // Points clients at a server this supervisor did not launch (tests).
  void use_endpoint(ServerEndpoint endpoint);

  // Decoded exit status of the last child reaped by start or is_alive; -1 when none.
  mutable std::atomic<int> last_exit_code{-1};

 private:
  enum class Health {
    kHealthy,
    kGone,
    kStoppedElsewhere,
    kTimedOut,
    kInterrupted,
    kForeignListener,  // another process answers on the fixed port
    kListenerUnknown,  // this system cannot tell who does
  };

  Health wait_until_healthy(const ServerEndpoint& endpoint, int timeout_ms,
                            const std::function<bool()>& interrupted);
  // Who holds the listener on a fixed port: the child's process tree or not.
  ListenerOwner listener_owner(int port) const;
  // Spawns the next launch of spec_, skipping picked ports that are taken,
  // until the launches allowed are used up.
  bool spawn_next(std::string* error);
  // Under mutex_: true when the child is no longer running (reaping it).
  bool child_gone_locked() const;

  LlamaServerSpec spec_;  // of the current launch
  int launches_ = 0;      // of spec_ so far
  mutable std::mutex mutex_;  // guards the four below
  mutable pid_t pid_ = -1;
  ServerEndpoint endpoint_;
  std::optional<PrivateRuntimeDir> server_dir_;  // of the current launch on a socket
  std::unique_ptr<CappedOutputCopier> log_;      // of the current launch, when its output is kept
};

}  // namespace captions
