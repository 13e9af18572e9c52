#include "servers/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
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

// Opens a TCP connection to 127.0.0.1:port with both socket timeouts set to
// timeout_ms. On failure returns an invalid fd and sets *error_word.
UniqueFd connect_loopback(int port, int timeout_ms, std::string* error_word) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
  const sockaddr_in addr = loopback_address(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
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

const char* receive_error_word(int err) {
  return (err == EAGAIN || err == EWOULDBLOCK) ? "recv_timeout" : "recv_error";
}

HttpResponse whole_exchange(int port, const std::string& request, int timeout_ms) {
  HttpResponse response;
  UniqueFd fd = connect_loopback(port, timeout_ms, &response.error);
  if (!fd) return response;
  if (!send_all(fd.get(), request)) {
    response.error = "send_failed";
    return response;
  }
  std::string buffer;
  char piece[8192];
  while (true) {
    const ssize_t got = ::recv(fd.get(), piece, sizeof piece, 0);
    if (got == 0) break;
    if (got < 0) {
      response.error = receive_error_word(errno);
      return response;
    }
    buffer.append(piece, static_cast<size_t>(got));
  }
  fd.reset();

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
  return connect_loopback(port, timeout_ms, &ignored).valid();
}

HttpResponse http_get_loopback(int port, const std::string& path, int timeout_ms) {
  return whole_exchange(port, build_get_request(port, path), timeout_ms);
}

HttpResponse http_post_json_loopback(int port, const std::string& path, const std::string& body,
                                     int timeout_ms) {
  return whole_exchange(port, build_post_json_request(port, path, body), timeout_ms);
}

int http_post_sse_loopback(int port, const std::string& path, const std::string& body,
                           const std::function<void(const std::string&)>& on_data, std::string* error,
                           int timeout_ms, const std::function<bool()>& cancelled) {
  const auto is_cancelled = [&cancelled] { return cancelled && cancelled(); };
  const auto fail = [error](int code, const std::string& word) {
    if (error) *error = word;
    return code;
  };
  if (is_cancelled()) return kSseCancelled;

  std::string connect_error;
  UniqueFd fd = connect_loopback(port, timeout_ms, &connect_error);
  if (!fd) return fail(kSseConnectFailed, connect_error);
  if (!send_all(fd.get(), build_post_sse_request(port, path, body))) {
    return fail(kSseSendFailed, "send_failed");
  }

  SseLineSplitter splitter(on_data, cancelled);
  ChunkedStreamDecoder dechunker(splitter);
  bool headers_done = false;
  bool chunked = false;
  bool was_cancelled = false;
  int receive_errno = 0;
  int status = 0;
  std::string head;
  char piece[4096];

  const auto decode_body = [&](std::string_view bytes) {
    if (chunked) {
      dechunker.feed(bytes);
    } else {
      splitter.feed(bytes);
    }
  };

  while (true) {
    if (is_cancelled()) {
      was_cancelled = true;
      break;
    }
    const ssize_t got = ::recv(fd.get(), piece, sizeof piece, 0);
    if (got <= 0) {
      const int err = errno;
      if (is_cancelled()) {
        was_cancelled = true;
      } else if (got < 0) {
        receive_errno = err == 0 ? EIO : err;
      }
      break;
    }
    if (is_cancelled()) {
      was_cancelled = true;
      break;
    }
    const std::string_view bytes(piece, static_cast<size_t>(got));
    if (!headers_done) {
      // Only the tail can complete a CR LF CR LF that was not there before.
      const size_t search_from = head.size() < 3 ? 0 : head.size() - 3;
      head.append(bytes);
      const size_t head_end = head.find(kHeaderEnd, search_from);
      if (head_end == std::string::npos) continue;
      const std::string_view block(head.data(), head_end);
      status = parse_http_status(block);
      chunked = header_announces_chunked(block);
      headers_done = true;
      const std::string rest = head.substr(head_end + kHeaderEnd.size());
      head.clear();
      decode_body(rest);
    } else {
      decode_body(bytes);
    }
    if (splitter.stopped()) {
      was_cancelled = true;
      break;
    }
    if (chunked && dechunker.done()) break;
  }
  fd.reset();

  if (was_cancelled) return kSseCancelled;
  if (receive_errno != 0) {
    const bool timed_out = receive_errno == EAGAIN || receive_errno == EWOULDBLOCK;
    return fail(timed_out ? kSseRecvTimeout : kSseRecvError, receive_error_word(receive_errno));
  }
  // A chunked stream that ends before its last chunk was cut off (the server
  // died mid-answer): what arrived is not the whole answer.
  if (headers_done && chunked && !dechunker.done()) {
    return fail(kSseIncompleteResponse, "incomplete_response");
  }
  if (headers_done) return status;
  return fail(kSseIncompleteResponse, "incomplete_response");
}

}  // namespace captions
