#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

// A scripted HTTP peer on 127.0.0.1 (or on a Unix-domain socket) for tests:
// every accepted connection is handed to a test-supplied function, one
// connection at a time, on the peer's own thread. Use it to fake
// llama-server answers byte by byte. Header-only, so the tests of any
// folder can include it.
namespace captions::testing {

// Requests read by the handlers of one peer, readable from the test thread.
struct RequestLog {
  std::mutex mutex;
  std::vector<std::string> requests;
};

class PeerConnection {
 public:
  PeerConnection(UniqueFd fd, int stop_fd, RequestLog& log)
      : fd_(std::move(fd)), stop_fd_(stop_fd), log_(log) {}

  // Reads one request: the head up to CR LF CR LF plus a Content-Length
  // body. Returns what was read (possibly partial on timeout or close).
  std::string read_request(int timeout_ms = 10000);
  // Sends all bytes; false when the client is gone.
  bool send(std::string_view bytes);
  // Sleeps, returning early when the peer shuts down.
  void pause_ms(int ms);
  // Waits until the client closes its end (true) or the time runs out.
  bool wait_for_client_close(int timeout_ms = 30000);
  void close() { fd_.reset(); }
  // Closes with a reset (RST) instead of an orderly shutdown.
  void abort();

 private:
  // poll()s the connection and the stop fd; true when the connection is readable.
  bool wait_readable(int timeout_ms);

  UniqueFd fd_;
  int stop_fd_;
  RequestLog& log_;
};

class ScriptedPeer {
 public:
  using Handler = std::function<void(PeerConnection&)>;

  // Listens on `port`, or on a system-picked port when port is 0.
  explicit ScriptedPeer(Handler handler, int port = 0);
  // Listens on a Unix-domain socket bound at `socket_path`.
  ScriptedPeer(Handler handler, const std::string& socket_path);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // 0 when the listener could not be set up (or listens on a socket path).
  int port() const { return port_; }
  bool listening() const { return thread_.joinable(); }
  int connection_count() const { return connections_.load(); }
  // Every request read through read_request(), in order.
  std::vector<std::string> requests() const;
  // Stops accepting, wakes a running handler and joins the thread.
  void stop();

 private:
  void serve();
  // Binds the listener to `address` and starts serving; false on failure.
  bool listen_on(const sockaddr* address, socklen_t length);

  Handler handler_;
  UniqueFd listener_;
  UniqueFd stop_fd_;
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable RequestLog log_;
  std::thread thread_;
};

// "HTTP/1.1 <status> <reason>" + headers + Content-Length + body.
inline std::string http_response(int status, std::string_view body, std::string_view extra_headers = "");
// Chunked framing of the given pieces, ending with the zero-length chunk.
inline std::string chunked(const std::vector<std::string>& pieces);
// One server-sent event: "data: <payload>\n\n".
inline std::string sse_event(std::string_view payload);

}  // namespace captions::testing

// ---- implementation ----------------------------------------------------

namespace captions::testing {
namespace peer_detail {

inline size_t content_length_of(std::string_view head) {
  std::string lowered(head);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lowered.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::strtoul(lowered.c_str() + at + 17, nullptr, 10);
}

inline const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace peer_detail

inline bool PeerConnection::wait_readable(int timeout_ms) {
  pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) <= 0) return false;
  // Data (or the client's close) already there wins over a shutdown request.
  return fds[0].revents != 0;
}

inline std::string PeerConnection::read_request(int timeout_ms) {
  std::string data;
  size_t wanted = std::string::npos;
  char piece[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (wanted == std::string::npos || data.size() < wanted) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable(static_cast<int>(left.count()))) break;
    const ssize_t got = ::recv(fd_.get(), piece, sizeof piece, 0);
    if (got <= 0) break;
    data.append(piece, static_cast<size_t>(got));
    const size_t head_end = data.find("\r\n\r\n");
    if (wanted == std::string::npos && head_end != std::string::npos) {
      wanted = head_end + 4 + peer_detail::content_length_of(std::string_view(data).substr(0, head_end));
    }
  }
  std::lock_guard lock(log_.mutex);
  log_.requests.push_back(data);
  return data;
}

inline bool PeerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

inline void PeerConnection::pause_ms(int ms) {
  pollfd stop = {stop_fd_, POLLIN, 0};
  ::poll(&stop, 1, ms);
}

inline void PeerConnection::abort() {
  const linger hard = {1, 0};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  fd_.reset();
}

inline bool PeerConnection::wait_for_client_close(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char piece[4096];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_readable(static_cast<int>(left.count()))) return false;
    const ssize_t got = ::recv(fd_.get(), piece, sizeof piece, 0);
    if (got == 0) return true;
    if (got < 0) return errno == ECONNRESET;
  }
}

inline ScriptedPeer::ScriptedPeer(Handler handler, int port) : handler_(std::move(handler)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!listen_on(reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) return;
  socklen_t len = sizeof addr;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
}

inline ScriptedPeer::ScriptedPeer(Handler handler, const std::string& socket_path)
    : handler_(std::move(handler)) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) return;
  socket_path.copy(addr.sun_path, socket_path.size());
  listen_on(reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

inline bool ScriptedPeer::listen_on(const sockaddr* address, socklen_t length) {
  stop_fd_.reset(::eventfd(0, EFD_CLOEXEC));
  listener_.reset(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_ || !stop_fd_) return false;
  const int one = 1;
  if (address->sa_family == AF_INET) ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listener_.get(), address, length) != 0 || ::listen(listener_.get(), 16) != 0) {
    listener_.reset();
    return false;
  }
  thread_ = std::thread([this] { serve(); });
  return true;
}

inline ScriptedPeer::~ScriptedPeer() { stop(); }

inline void ScriptedPeer::stop() {
  if (stop_fd_) {
    const uint64_t one = 1;
    if (::write(stop_fd_.get(), &one, sizeof one) < 0) std::perror("scripted peer stop");
  }
  if (thread_.joinable()) thread_.join();
  listener_.reset();
}

inline void ScriptedPeer::serve() {
  while (true) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    ++connections_;
    PeerConnection connection(std::move(client), stop_fd_.get(), log_);
    if (handler_) handler_(connection);
  }
}

inline std::vector<std::string> ScriptedPeer::requests() const {
  std::lock_guard lock(log_.mutex);
  return log_.requests;
}

inline std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + peer_detail::reason_of(status) + "\r\n";
  out.append(extra_headers);
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

inline std::string chunked(const std::vector<std::string>& pieces) {
  std::string out;
  char size[32];
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

inline std::string sse_event(std::string_view payload) { return "data: " + std::string(payload) + "\n\n"; }

}  // namespace captions::testing
