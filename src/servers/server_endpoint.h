#pragma once

#include <functional>
#include <string>
#include <utility>

namespace captions {

// Where a local model server takes requests and the key it wants: a
// Unix-domain socket in a private folder, or a TCP port on 127.0.0.1.
struct ServerEndpoint {
  std::string socket_path;  // non-empty: the socket; empty: TCP on `port`
  int port = 0;
  std::string api_key;      // sent on every request but health probes; empty: none
  // TCP only: asked right before each connection; false means another
  // process holds the port now (the server died and someone took it), so
  // nothing is sent. Empty: no check.
  std::function<bool()> listener_is_ours;

  static ServerEndpoint tcp(int port, std::string api_key = {}) {
    ServerEndpoint endpoint;
    endpoint.port = port;
    endpoint.api_key = std::move(api_key);
    return endpoint;
  }
  static ServerEndpoint local_socket(std::string path, std::string api_key = {}) {
    ServerEndpoint endpoint;
    endpoint.socket_path = std::move(path);
    endpoint.api_key = std::move(api_key);
    return endpoint;
  }

  bool uses_socket() const { return !socket_path.empty(); }
  // The same place without the key, for requests anyone may make ("/health"):
  // the key goes only where the server is known to be ours.
  ServerEndpoint without_key() const {
    ServerEndpoint copy = *this;
    copy.api_key.clear();
    copy.listener_is_ours = nullptr;
    return copy;
  }
};

}  // namespace captions
