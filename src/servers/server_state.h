#pragma once

#include <string_view>

namespace captions {

// What a host sees of one model server: not used by this run, being
// launched, serving, or known to be unable to serve (dead, hung, or between
// failed relaunches).
enum class ServerState { off, starting, up, down };

constexpr std::string_view server_state_name(ServerState state) {
  switch (state) {
    case ServerState::starting:
      return "starting";
    case ServerState::up:
      return "up";
    case ServerState::down:
      return "down";
    case ServerState::off:
      break;
  }
  return "off";
}

}  // namespace captions
