#include "servers/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "platform/unique_fd.h"
#include "servers/http_wire.h"
#include "servers/sse_stream.h"

namespace captions {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

sockaddr_in loopback_address(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The socket address of `endpoint`; false for a socket path that does not
// fit.
bool endpoint_address(const ServerEndpoint& endpoint, sockaddr_storage* address, socklen_t* length) {
  *address = {};
  if (!endpoint.uses_socket()) {
    const sockaddr_in tcp = loopback_address(endpoint.port);
    std::memcpy(address, &tcp, sizeof tcp);
    *length = sizeof tcp;
    return true;
  }
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  if (endpoint.socket_path.size() >= sizeof local.sun_path) return false;
  std::memcpy(local.sun_path, endpoint.socket_path.c_str(), endpoint.socket_path.size() + 1);
  std::memcpy(address, &local, sizeof local);
  *length = sizeof local;
  return true;
}

// Opens a connection to the endpoint (its Unix-domain socket, or TCP to
// 127.0.0.1:port) with both socket timeouts set to timeout_ms. On failure
// returns an invalid fd and sets *error_word (and *connect_errno, when
// given, to why connect() failed).
UniqueFd connect_endpoint(const ServerEndpoint& endpoint, int timeout_ms, std::string* error_word,
                          int* connect_errno = nullptr) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!endpoint_address(endpoint, &address, &length) ||
      (endpoint.listener_is_ours && !endpoint.listener_is_ours())) {
    *error_word = "connect_failed";
    return UniqueFd();
  }
  UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    *error_word = "socket() failed";
    return fd;
  }
  if (timeout_ms < 0) timeout_ms = 0;
  timeval tv{};
  tv.tv_sec = timeout_ms / 1000;
  tv.tv_usec = (timeout_ms % 1000) * 1000;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (connect_errno != nullptr) *connect_errno = errno;
    *error_word = "connect_failed";
    fd.reset();
  }
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that already closed must not raise SIGPIPE.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

const char* receive_error_word(int err) { return would_block(err) ? "recv_timeout" : "recv_error"; }

constexpr const char* kUnresponsiveWord = "server_unresponsive";

bool checks_silence(const SseSilenceCheck& check) { return check.every_ms > 0 && check.peer_alive; }

// How a wait for a socket ended.
enum class WaitEnd { ready, timed_out, cancelled, peer_gone };

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT) for at most
// timeout_ms, asking the silence check (if any) every every_ms whether the
// peer is still there and the cancel predicate (if any) every cancel_poll_ms.
WaitEnd wait_while_silent(int fd, short events, int timeout_ms, const SseSilenceCheck& check,
                          const std::function<bool()>& cancelled, int cancel_poll_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const bool checking = checks_silence(check);
  auto next_check = checking ? Clock::now() + std::chrono::milliseconds(check.every_ms) : deadline;
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) return WaitEnd::timed_out;
    auto until = std::min(deadline, next_check);
    if (cancelled) until = std::min(until, now + std::chrono::milliseconds(cancel_poll_ms));
    pollfd ready = {fd, events, 0};
    const int wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    // Readiness, the end of the stream or an error: the next call tells which.
    if (::poll(&ready, 1, wait_ms) != 0) return WaitEnd::ready;
    if (cancelled && cancelled()) return WaitEnd::cancelled;
    if (!checking || Clock::now() < next_check) continue;
    if (!check.peer_alive()) return WaitEnd::peer_gone;
    next_check = Clock::now() + std::chrono::milliseconds(check.every_ms);
  }
}

// The transport word of a wait that did not end ready (nullptr when it did);
// without a cancel predicate only the peer check or the time ends one.
const char* failed_wait_word(WaitEnd end, const char* timeout_word) {
  if (end == WaitEnd::ready) return nullptr;
  return end == WaitEnd::peer_gone ? kUnresponsiveWord : timeout_word;
}

// Sends all of `data` without ever blocking in send(): each stall waits as
// wait_while_silent does. Nullptr when sent, else the transport word.
const char* send_watching(int fd, std::string_view data, int timeout_ms, const SseSilenceCheck& check) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that already closed must not raise SIGPIPE.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || !would_block(errno)) return "send_failed";
    const WaitEnd end = wait_while_silent(fd, POLLOUT, timeout_ms, check, {}, 0);
    if (const char* word = failed_wait_word(end, "send_failed")) return word;
  }
  return nullptr;
}

// Reads until the peer closes, appending to `buffer`; each silence waits as
// wait_while_silent does. Nullptr at the end of the stream, else the
// transport word.
const char* receive_watching(int fd, int timeout_ms, const SseSilenceCheck& check, std::string& buffer) {
  char piece[8192];
  while (true) {
    const WaitEnd end = wait_while_silent(fd, POLLIN, timeout_ms, check, {}, 0);
    if (const char* word = failed_wait_word(end, "recv_timeout")) return word;
    const ssize_t got = ::recv(fd, piece, sizeof piece, MSG_DONTWAIT);
    if (got == 0) return nullptr;
    if (got < 0) {
      if (errno == EINTR || would_block(errno)) continue;
      return "recv_error";
    }
    buffer.append(piece, static_cast<size_t>(got));
  }
}

bool is_timeout_errno(int err) { return would_block(err) || err == EINPROGRESS || err == ETIMEDOUT; }

// One request whose answer is read whole, up to the peer's close. Every
// silence (no byte taken or given) may last timeout_ms; with a silence check
// the peer is asked about meanwhile, and a connection that is not accepted
// within every_ms is a silence too.
HttpResponse whole_exchange(const ServerEndpoint& endpoint, const std::string& request, int timeout_ms,
                            const SseSilenceCheck& check = {}) {
  HttpResponse response;
  if (timeout_ms < 0) timeout_ms = 0;
  const bool checking = checks_silence(check);
  int connect_errno = 0;
  UniqueFd fd = connect_endpoint(endpoint, checking ? std::min(timeout_ms, check.every_ms) : timeout_ms,
                                 &response.error, &connect_errno);
  if (!fd) {
    if (checking && is_timeout_errno(connect_errno) && !check.peer_alive()) response.error = kUnresponsiveWord;
    return response;
  }
  std::string buffer;
  const char* failure = send_watching(fd.get(), request, timeout_ms, check);
  if (failure == nullptr) failure = receive_watching(fd.get(), timeout_ms, check, buffer);
  fd.reset();
  if (failure != nullptr) {
    response.error = failure;
    return response;
  }

  const size_t head_end = buffer.find(kHeaderEnd);
  if (head_end == std::string::npos) {
    response.error = "incomplete_response";
    return response;
  }
  const std::string_view head(buffer.data(), head_end);
  const std::string_view body = std::string_view(buffer).substr(head_end + kHeaderEnd.size());
  response.status = parse_http_status(head);
  response.body = header_announces_chunked(head) ? dechunk_body(body) : std::string(body);
  return response;
}

// One streamed POST: connect, send, then read the answer as it arrives,
// handing each data payload on. With a silence check the reading waits in
// poll() slices so that a silent peer can be asked about and given up.
class SseExchange {
 public:
  SseExchange(const std::function<void(const std::string&)>& on_data, const std::function<bool()>& cancelled,
              const SseSilenceCheck& silence_check, int timeout_ms)
      : cancelled_(cancelled),
        check_(silence_check),
        checking_(silence_check.every_ms > 0 && silence_check.peer_alive),
        timeout_ms_(timeout_ms < 0 ? 0 : timeout_ms),
        splitter_(on_data, cancelled),
        dechunker_(splitter_) {}

  // The result code; error_word() then holds the transport word, if any.
  int run(const ServerEndpoint& endpoint, const std::string& request) {
    if (is_cancelled()) return kSseCancelled;
    const int connect_timeout_ms = checking_ ? std::min(timeout_ms_, check_.every_ms) : timeout_ms_;
    UniqueFd fd = connect_endpoint(endpoint, connect_timeout_ms, &error_word_);
    if (!fd) return kSseConnectFailed;
    if (!send_all(fd.get(), request)) return fail(kSseSendFailed, "send_failed");
    read_stream(fd.get());
    fd.reset();
    return outcome();
  }

  const std::string& error_word() const { return error_word_; }

 private:
  bool is_cancelled() const { return cancelled_ && cancelled_(); }

  int fail(int code, const char* word) {
    error_word_ = word;
    return code;
  }

  void read_stream(int fd) {
    char piece[4096];
    while (true) {
      if (is_cancelled()) {
        cancelled_seen_ = true;
        return;
      }
      if (checking_ && !wait_for_bytes(fd)) return;
      const ssize_t got = ::recv(fd, piece, sizeof piece, 0);
      if (got <= 0) {
        const int err = errno;
        if (is_cancelled()) {
          cancelled_seen_ = true;
        } else if (got < 0) {
          receive_errno_ = err == 0 ? EIO : err;
        }
        return;
      }
      if (is_cancelled()) {
        cancelled_seen_ = true;
        return;
      }
      take_bytes(std::string_view(piece, static_cast<size_t>(got)));
      if (splitter_.stopped()) {
        cancelled_seen_ = true;
        return;
      }
      if (chunked_ && dechunker_.done()) return;
    }
  }

  // Polls until the socket has something for recv; false (with the reason
  // recorded) when the wait ends otherwise.
  bool wait_for_bytes(int fd) {
    switch (wait_while_silent(fd, POLLIN, timeout_ms_, check_, cancelled_, kCancelPollMs)) {
      case WaitEnd::ready:
        return true;
      case WaitEnd::timed_out:
        receive_errno_ = EAGAIN;
        break;
      case WaitEnd::cancelled:
        cancelled_seen_ = true;
        break;
      case WaitEnd::peer_gone:
        abandoned_ = true;
        break;
    }
    return false;
  }

  void take_bytes(std::string_view bytes) {
    if (headers_done_) {
      decode_body(bytes);
      return;
    }
    // Only the tail can complete a CR LF CR LF that was not there before.
    const size_t search_from = head_.size() < 3 ? 0 : head_.size() - 3;
    head_.append(bytes);
    const size_t head_end = head_.find(kHeaderEnd, search_from);
    if (head_end == std::string::npos) return;
    const std::string_view block(head_.data(), head_end);
    status_ = parse_http_status(block);
    chunked_ = header_announces_chunked(block);
    headers_done_ = true;
    const std::string rest = head_.substr(head_end + kHeaderEnd.size());
    head_.clear();
    decode_body(rest);
  }

  void decode_body(std::string_view bytes) {
    if (chunked_) {
      dechunker_.feed(bytes);
    } else {
      splitter_.feed(bytes);
    }
  }

  int outcome() {
    if (cancelled_seen_) return kSseCancelled;
    if (abandoned_) return fail(kSseAbandoned, kUnresponsiveWord);
    if (receive_errno_ != 0) {
      const int code = would_block(receive_errno_) ? kSseRecvTimeout : kSseRecvError;
      return fail(code, receive_error_word(receive_errno_));
    }
    // A chunked stream that ends before its last chunk was cut off (the
    // server died mid-answer): what arrived is not the whole answer.
    if (headers_done_ && chunked_ && !dechunker_.done()) {
      return fail(kSseIncompleteResponse, "incomplete_response");
    }
    if (headers_done_) return status_;
    return fail(kSseIncompleteResponse, "incomplete_response");
  }

  // How often a silent wait looks at the cancel predicate.
  static constexpr int kCancelPollMs = 200;

  const std::function<bool()>& cancelled_;
  const SseSilenceCheck& check_;
  const bool checking_;
  const int timeout_ms_;
  SseLineSplitter splitter_;
  ChunkedStreamDecoder dechunker_;
  std::string error_word_;
  std::string head_;
  bool headers_done_ = false;
  bool chunked_ = false;
  int status_ = 0;
  bool cancelled_seen_ = false;
  bool abandoned_ = false;
  int receive_errno_ = 0;
};

}  // namespace

int pick_free_loopback_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return 0;
  sockaddr_in addr = loopback_address(0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 0;
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool is_loopback_port_open(int port, int timeout_ms) {
  if (port < 1 || port > 65535) return false;
  std::string ignored;
  return connect_endpoint(ServerEndpoint::tcp(port), timeout_ms, &ignored).valid();
}

HttpResponse http_get_loopback(const ServerEndpoint& endpoint, const std::string& path, int timeout_ms) {
  return whole_exchange(endpoint, build_get_request(endpoint, path), timeout_ms);
}

HttpResponse http_post_json_loopback(const ServerEndpoint& endpoint, const std::string& path,
                                     const std::string& body, int timeout_ms) {
  return whole_exchange(endpoint, build_post_json_request(endpoint, path, body), timeout_ms);
}

HttpResponse http_post_json_loopback(const ServerEndpoint& endpoint, const std::string& path,
                                     const std::string& body, int timeout_ms,
                                     const SseSilenceCheck& silence_check) {
  return whole_exchange(endpoint, build_post_json_request(endpoint, path, body), timeout_ms, silence_check);
}

int http_post_sse_loopback(const ServerEndpoint& endpoint, const std::string& path, const std::string& body,
                           const std::function<void(const std::string&)>& on_data, std::string* error,
                           int timeout_ms, const std::function<bool()>& cancelled) {
  return http_post_sse_loopback(endpoint, path, body, on_data, error, timeout_ms, cancelled, SseSilenceCheck{});
}

int http_post_sse_loopback(const ServerEndpoint& endpoint, const std::string& path, const std::string& body,
                           const std::function<void(const std::string&)>& on_data, std::string* error,
                           int timeout_ms, const std::function<bool()>& cancelled,
                           const SseSilenceCheck& silence_check) {
  SseExchange exchange(on_data, cancelled, silence_check, timeout_ms);
  const int code = exchange.run(endpoint, build_post_sse_request(endpoint, path, body));
  if (error && !exchange.error_word().empty()) *error = exchange.error_word();
  return code;
}

}  // namespace captions
