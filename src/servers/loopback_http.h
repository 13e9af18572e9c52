#pragma once

#include <functional>
#include <string>

#include "servers/server_endpoint.h"

// Plain HTTP/1.1 to the local model servers, on a Unix-domain socket or on
// 127.0.0.1: one connection per request, "Connection: close", no reuse, no
// TLS, no name resolution. All functions are reentrant and keep no state
// between calls; timeouts apply to each socket operation separately.
namespace captions {

struct HttpResponse {
  // Parsed status code; 0 when the exchange failed before a header block was
  // read; -1 when the header block's status code does not parse.
  int status = 0;
  // De-chunked body; empty when the exchange failed.
  std::string body;
  // Empty on a completed exchange, otherwise one of the transport words:
  // "socket() failed", "connect_failed", "send_failed", "recv_timeout",
  // "recv_error", "incomplete_response", and with a silence check
  // "server_unresponsive" (see SseSilenceCheck).
  std::string error;
};

// Result codes of http_post_sse_loopback besides an HTTP status.
inline constexpr int kSseConnectFailed = -1;  // also: unparsable status code
inline constexpr int kSseSendFailed = -2;
inline constexpr int kSseIncompleteResponse = -3;
inline constexpr int kSseRecvTimeout = -4;
inline constexpr int kSseRecvError = -5;
inline constexpr int kSseAbandoned = -6;  // the silence check gave the peer up
inline constexpr int kSseCancelled = -100;

// What to do while a peer stays silent: every `every_ms` without a byte,
// ask `peer_alive`; when it says no, the request is abandoned at once
// (kSseAbandoned, "server_unresponsive") instead of waiting out the receive
// timeout. With a check, connecting gives up after every_ms too (a server
// that accepts nothing is as silent as one that answers nothing), and the
// cancel predicate of an event stream is also polled while waiting. Used by
// event streams and by whole-response POSTs alike; for the latter a request
// body the peer stops taking is a silence too.
struct SseSilenceCheck {
  int every_ms = 0;  // 0 or no peer_alive: no checks
  std::function<bool()> peer_alive;
};

// A port the system assigned to a throwaway 127.0.0.1 listener; 0 if the
// system refused. Nothing reserves it.
int pick_free_loopback_port();

// Whether something accepts connections on 127.0.0.1:port. False at once for
// a port outside 1..65535.
bool is_loopback_port_open(int port, int timeout_ms);

// A connection that cannot be made (nothing listens, the socket path does
// not exist, is too long or cannot be entered) is "connect_failed".
HttpResponse http_get_loopback(const ServerEndpoint& endpoint, const std::string& path, int timeout_ms);

// The body is sent unchanged as application/json.
HttpResponse http_post_json_loopback(const ServerEndpoint& endpoint, const std::string& path,
                                     const std::string& body, int timeout_ms);
// The same with a silence check; timeout_ms still bounds any one silence. A
// peer given up ends the request with status 0 and "server_unresponsive".
HttpResponse http_post_json_loopback(const ServerEndpoint& endpoint, const std::string& path,
                                     const std::string& body, int timeout_ms,
                                     const SseSilenceCheck& silence_check);

// POSTs `body` and reads the answer as a server-sent-event stream, calling
// on_data once per "data:" payload (in order, on this thread, "[DONE]"
// dropped) as the bytes arrive. Returns the HTTP status, or one of the
// negative codes above; for -1 (connect), -2, -3, -4 and -5 the transport
// word is written to *error when error is non-null. `cancelled` is polled
// before connecting, around each receive and before each line; once it
// returns true nothing more is delivered and the result is -100. Empty
// callbacks are allowed.
int http_post_sse_loopback(const ServerEndpoint& endpoint, const std::string& path, const std::string& body,
                           const std::function<void(const std::string&)>& on_data, std::string* error,
                           int timeout_ms, const std::function<bool()>& cancelled);
// The same with a silence check; timeout_ms still bounds any one silence.
int http_post_sse_loopback(const ServerEndpoint& endpoint, const std::string& path, const std::string& body,
                           const std::function<void(const std::string&)>& on_data, std::string* error,
                           int timeout_ms, const std::function<bool()>& cancelled,
                           const SseSilenceCheck& silence_check);

}  // namespace captions
