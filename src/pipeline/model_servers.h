#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "protocol/engine_config.h"
#include "servers/llama_server_keeper.h"
#include "servers/llama_server_spec.h"
#include "servers/llama_supervisor.h"
#include "servers/server_endpoint.h"
#include "servers/server_state.h"
#include "translation/http_llama_translator.h"
#include "translation/translation_backend.h"

namespace captions {

// The first failed step of a start: its error code and message.
struct StartFailure {
  std::string code;
  std::string message;
  bool failed() const { return !code.empty(); }
};

// What a status report shows of the model servers.
struct ServerStates {
  ServerState translation = ServerState::off;
  ServerState asr_high = ServerState::off;
};

// The model servers of a run: the translation backend (an injected one, or
// the local translation server this pipeline launches) and the
// high-accuracy speech server, with the keepers that relaunch them.
//
// `start` and `stop` set them up and tear them down on the caller's thread
// while no worker runs; the worker then uses them without a lock (nothing
// replaces them while it runs). The part's lock guards them against
// `status` only, which may read them from any thread; the servers' own
// locks are taken inside it.
class ModelServers {
 public:
  // ---- caller's thread, no worker running
  // Launches what `config` asks for without waiting; records the first
  // failure in `failure`.
  void launch(const EngineConfig& config, StartFailure& failure);
  // Waits until the launched servers serve (or the first fails, or
  // `give_up` says so).
  void wait_ready(StartFailure& failure, const std::function<bool()>& give_up);
  // From here on the servers are relaunched when they die.
  void keep_serving();
  // Stops every server; nothing of the run is left.
  void release();

  // ---- caller's thread while the worker runs: a stop without flushing.
  // Breaks off requests in flight by stopping the servers for good.
  void break_off();

  // ---- any thread
  ServerStates states();

  // ---- worker thread
  std::shared_ptr<ITranslationBackend> translator() const { return translator_; }
  // Whether the speech server can take a request now (never waits for one
  // known to be down).
  bool high_asr_serving();
  ServerEndpoint high_asr_endpoint() const { return high_asr_server_.endpoint(); }
  // A request to the speech server got no answer: it counts as down until
  // its keeper hears it answer again.
  void report_high_asr_unresponsive();

 private:
  void launch_translation(const EngineConfig& config, StartFailure& failure);
  // For good: relaunches included.
  void stop_high_asr_server();

  std::mutex mutex_;
  std::shared_ptr<ITranslationBackend> translator_;
  // The translator when this pipeline launched its server (and must stop it).
  std::shared_ptr<HttpLlamaTranslator> local_translator_;
  std::optional<LlamaServerSpec> translation_spec_;
  std::optional<LlamaServerSpec> high_asr_spec_;
  LlamaSupervisor high_asr_server_;
  // Set by keep_serving, stopped (not reset) while the worker may still ask it.
  std::unique_ptr<LlamaServerKeeper> high_asr_keeper_;
};

}  // namespace captions
