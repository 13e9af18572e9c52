#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

// A scripted HTTP peer on 127.0.0.1 for tests: every accepted connection is
// handed to a test-supplied function, one connection at a time, on the
// peer's own thread. Use it to fake llama-server answers byte by byte.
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
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // 0 when the listener could not be set up.
  int port() const { return port_; }
  int connection_count() const { return connections_.load(); }
  // Every request read through read_request(), in order.
  std::vector<std::string> requests() const;
  // Stops accepting, wakes a running handler and joins the thread.
  void stop();

 private:
  void serve();

  Handler handler_;
  UniqueFd listener_;
  UniqueFd stop_fd_;
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable RequestLog log_;
  std::thread thread_;
};

// "HTTP/1.1 <status> <reason>" + headers + Content-Length + body.
std::string http_response(int status, std::string_view body, std::string_view extra_headers = "");
// Chunked framing of the given pieces, ending with the zero-length chunk.
std::string chunked(const std::vector<std::string>& pieces);
// One server-sent event: "data: <payload>\n\n".
std::string sse_event(std::string_view payload);

}  // namespace captions::testing
