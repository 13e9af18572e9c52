#include "translation/http_llama_translator.h"

#include <chrono>
#include <optional>

#include "common/json.h"
#include "common/utf8.h"
#include "servers/loopback_http.h"

namespace captions {
namespace {

using Clock = std::chrono::steady_clock;

std::string build_request_body(const TranslationRequest& request) {
  JsonArray messages;
  for (const ChatMessage& message : request.messages) {
    messages.push_back(JsonObject{{"role", message.role}, {"content", message.content}});
  }
  const JsonObject body{
      {"messages", std::move(messages)},
      {"model", "hy-mt2"},
      {"temperature", 0.0},
      {"max_tokens", request.max_tokens},
      {"cache_prompt", true},
      {"stream", true},
  };
  return stringify_json(body);
}

// What one streamed payload carries for us.
struct StreamPayload {
  std::string content;                // the next piece of output text, possibly empty
  std::optional<std::string> error;   // set when the server reported an error mid-stream
};

// llama-server reports a failure during generation as a payload holding an
// "error" object and then ends the stream without "[DONE]".
std::string describe_stream_error(const JsonValue& error_value, int http_status) {
  const JsonObject& error = error_value.as_object();
  int code = http_status;
  if (auto it = error.find("code"); it != error.end()) {
    if (const std::int64_t* value = it->second.get_if<std::int64_t>()) code = static_cast<int>(*value);
  }
  std::string message = "stream_error";
  if (auto it = error.find("message"); it != error.end() && !it->second.as_string().empty()) {
    message += ": " + it->second.as_string();
  } else if (const std::string* text = error_value.get_if<std::string>(); text && !text->empty()) {
    message += ": " + *text;
  }
  return "status=" + std::to_string(code) + " (" + message + ")";
}

StreamPayload read_payload(const std::string& payload) {
  StreamPayload out;
  const std::optional<JsonValue> parsed = parse_json(payload);
  if (!parsed || !parsed->is(JsonKind::object)) return out;
  const JsonObject& root = parsed->as_object();
  if (auto it = root.find("error"); it != root.end()) {
    out.error = describe_stream_error(it->second, 200);
    return out;
  }
  auto choices = root.find("choices");
  if (choices == root.end() || choices->second.as_array().empty()) return out;
  const JsonValue& first = choices->second.as_array().front();
  auto delta = first.as_object().find("delta");
  if (delta == first.as_object().end()) return out;
  auto content = delta->second.as_object().find("content");
  if (content != delta->second.as_object().end()) out.content = content->second.as_string();
  return out;
}

// The outcome of the exchange: `failure` is what made a 200 answer no
// translation, if anything did.
void finish_result(TranslationResult& result, int code, const std::string& transport_error,
                   const std::optional<std::string>& failure, const std::string& accumulated) {
  if (code == kSseCancelled) {
    result.cancelled = true;
  } else if (code == 200 && failure) {
    result.error = *failure;
  } else if (code == 200) {
    result.ok = true;
    result.text = trim_whitespace(accumulated);
  } else {
    result.error = "status=" + std::to_string(code);
    if (!transport_error.empty()) result.error += " (" + transport_error + ")";
  }
}

// The server took no request or gave no answer in time (as opposed to
// answering wrongly, or closing on us as a dying server does).
bool server_did_not_answer(int code, const std::string& transport_error) {
  return code == kSseAbandoned || code == kSseRecvTimeout || code == kSseSendFailed ||
         (code == kSseConnectFailed && transport_error == "connect_failed");
}

}  // namespace

bool HttpLlamaTranslator::is_ready() { return keeper_ ? keeper_->serving() : supervisor.is_alive(); }

ServerState HttpLlamaTranslator::server_state() {
  if (keeper_) return keeper_->state();
  return supervisor.is_alive() ? ServerState::up : ServerState::down;
}

void HttpLlamaTranslator::keep_serving(const LlamaServerSpec& spec, int ready_timeout_ms) {
  LlamaServerKeeper::Timing timing;
  timing.ready_timeout_ms = ready_timeout_ms;
  keeper_ = std::make_unique<LlamaServerKeeper>(supervisor, spec, timing);
}

void HttpLlamaTranslator::cancel() {
  ++stops_;
  if (keeper_) keeper_->stop();  // or it would launch the server again
  supervisor.stop();
}

void HttpLlamaTranslator::shutdown() { cancel(); }

TranslationResult HttpLlamaTranslator::translate(
    const TranslationRequest& request, const std::function<void(const std::string&)>& on_delta,
    const std::function<bool()>& cancelled) {
  TranslationResult result;
  const std::string body = build_request_body(request);
  const std::uint64_t stops_before = stops_.load();

  std::string accumulated;
  bool seen_content = false;
  std::optional<std::string> stream_error;
  const Clock::time_point start = Clock::now();
  const auto on_data = [&](const std::string& payload) {
    // Once the server reported an error, nothing it sends is translation.
    if (stream_error || (cancelled && cancelled())) return;
    StreamPayload piece = read_payload(payload);
    if (piece.error) {
      stream_error = std::move(piece.error);
      return;
    }
    if (piece.content.empty()) return;
    if (!seen_content) {
      seen_content = true;
      result.first_token_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    accumulated += piece.content;
    if (on_delta) on_delta(piece.content);
  };

  const ServerEndpoint endpoint = supervisor.endpoint();
  std::string transport_error;
  const int code = http_post_sse_loopback(endpoint, "/v1/chat/completions", body, on_data, &transport_error,
                                          kReceiveTimeoutMs, cancelled, hung_server_check(endpoint));
  if (keeper_ && server_did_not_answer(code, transport_error)) keeper_->report_unresponsive();
  if (code == 200 && !stream_error && stops_.load() != stops_before) {
    // The server was stopped under us: what arrived is only part of the answer.
    stream_error = "status=200 (server_stopped)";
  }
  finish_result(result, code, transport_error, stream_error, accumulated);
  return result;
}

}  // namespace captions
