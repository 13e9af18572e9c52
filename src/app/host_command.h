#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/json.h"

namespace captions {

// One input line of the host, parsed once (on the thread that reads the
// input) and handed to the thread that runs it.
struct HostCommand {
  // The line's JSON value; none when it is not JSON (then parse_error says
  // why).
  std::optional<JsonValue> value;
  std::string parse_error;
  // Length of the line it came from.
  std::size_t line_bytes = 0;
};

HostCommand parse_host_command(const std::string& line);

// How the command loop treats a command while an earlier one is still
// running or waiting.
enum class CommandRole {
  kInOrder,         // runs after everything before it, one at a time
  kLong,            // runs in order and may take long ("start", "flush"):
                    // input is read on while it runs
  kAnswerAtOnce,    // answered as soon as it is read ("status")
  kStop,            // ends the session at once, breaking off what still runs
  kFinishThenStop,  // a long command that ends the session once done
                    // ("stop" with "flush":true)
};

CommandRole command_role(const HostCommand& command);

inline bool runs_long(CommandRole role) {
  return role == CommandRole::kLong || role == CommandRole::kFinishThenStop;
}

inline bool ends_session(CommandRole role) {
  return role == CommandRole::kStop || role == CommandRole::kFinishThenStop;
}

}  // namespace captions
