#pragma once

#include <atomic>
#include <cstdint>

#include "servers/llama_supervisor.h"
#include "translation/translation_backend.h"

namespace captions {

// The local MT client: one streaming chat-completion request per
// translation to the Hy-MT2 `llama-server` that `supervisor` runs. The
// pipeline starts `supervisor` before installing the backend; the backend
// never starts the server itself. Create it through std::make_shared.
class HttpLlamaTranslator : public ITranslationBackend {
 public:
  // Per-receive limit: the server may take any time as long as it never
  // stays silent this long.
  static constexpr int kReceiveTimeoutMs = 60000;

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

  LlamaSupervisor supervisor;

 private:
  // Counts cancel()/shutdown() calls, so that a stream the stop cut short is
  // not mistaken for a complete answer.
  std::atomic<std::uint64_t> stops_{0};
};

}  // namespace captions
