#pragma once

#include <functional>
#include <string>
#include <vector>

namespace captions {

struct ChatMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
};

struct TranslationRequest {
  std::vector<ChatMessage> messages;  // oldest first; the last one is the prompt
  int max_tokens = 220;
  bool draft = false;  // for backends that care; the local MT client ignores it
};

struct TranslationResult {
  bool ok = false;
  bool cancelled = false;
  std::string text;             // trimmed; set only when ok
  double first_token_ms = 0.0;  // 0 when no content arrived
  std::string error;            // set when neither ok nor cancelled
};

// A translator the pipeline drives. `translate` runs synchronously on the
// caller's thread; `cancel` and `shutdown` may come from another thread.
class ITranslationBackend {
 public:
  virtual ~ITranslationBackend() = default;

  virtual bool is_ready() = 0;

  // Calls `on_delta` for each new piece of output text, in order, before
  // returning; polls `cancelled` and stops early when it returns true.
  virtual TranslationResult translate(const TranslationRequest& request,
                                      const std::function<void(const std::string&)>& on_delta,
                                      const std::function<bool()>& cancelled) = 0;

  // Makes a running `translate` return soon (engine stop without flushing).
  virtual void cancel() = 0;

  // Releases what the backend runs (only for backends the pipeline created).
  virtual void shutdown() = 0;
};

}  // namespace captions
