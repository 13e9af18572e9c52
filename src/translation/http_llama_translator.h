#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "servers/llama_server_keeper.h"
#include "servers/llama_supervisor.h"
#include "servers/server_state.h"
#include "translation/translation_backend.h"

namespace captions {

// The local MT client: one streaming chat-completion request per
// translation to the Hy-MT2 `llama-server` that `supervisor` runs. The
// pipeline starts `supervisor` before installing the backend; the backend
// never starts the server itself. Create it through std::make_shared.
class HttpLlamaTranslator : public ITranslationBackend {
 public:
  // Per-receive limit: the server may take any time as long as it never
  // stays silent this long...
  static constexpr int kReceiveTimeoutMs = 60000;
  // ...and answers "/health" in time (kHealthAnswerWithin) each time it has
  // been silent for kSilenceProbeEveryMs. One that does not is taken for
  // hung: the request is given up.
  static constexpr int kSilenceProbeEveryMs = static_cast<int>(kAskHealthAfterSilence.count());

  HttpLlamaTranslator() = default;
  ~HttpLlamaTranslator() override = default;  // the supervisor stops the server
  HttpLlamaTranslator(const HttpLlamaTranslator&) = delete;
  HttpLlamaTranslator& operator=(const HttpLlamaTranslator&) = delete;

  bool is_ready() override;
  TranslationResult translate(const TranslationRequest& request,
                              const std::function<void(const std::string&)>& on_delta,
                              const std::function<bool()>& cancelled) override;
  void cancel() override;
  void shutdown() override;

  // Keeps the server `supervisor` has just started from `spec` serving for
  // the rest of the run: relaunched after it dies, and counted as down
  // (is_ready false) from a request it left unanswered until it answers
  // "/health" again. Without this call is_ready only asks whether the
  // process runs.
  void keep_serving(const LlamaServerSpec& spec, int ready_timeout_ms);
  // The server as a status report shows it.
  ServerState server_state();

  LlamaSupervisor supervisor;

 private:
  // Set once by keep_serving before any request; stopped by cancel/shutdown.
  std::unique_ptr<LlamaServerKeeper> keeper_;
  // Counts cancel()/shutdown() calls, so that a stream the stop cut short is
  // not mistaken for a complete answer.
  std::atomic<std::uint64_t> stops_{0};
};

}  // namespace captions
