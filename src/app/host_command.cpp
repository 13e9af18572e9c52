/*
 * Parses a host line and derives, from its "cmd" member, how the loop schedules it before anything
 * runs.
 */
#include "app/host_command.h"

#include "app/command_members.h"

namespace captions {

HostCommand parse_host_command(const std::string& line) {
  HostCommand command;
  command.value = parse_json(line, &command.parse_error);
  command.line_bytes = line.size();
  return command;
}

CommandRole command_role(const HostCommand& command) {
  const auto* object = command.value ? command.value->get_if<JsonObject>() : nullptr;
  // A line that is no JSON object queues like an ordinary command, so its error comes out in input
  // order.
  if (object == nullptr) return CommandRole::kInOrder;
  const std::string_view cmd = member_string_view(*object, "cmd");
  if (cmd == "start" || cmd == "flush") return CommandRole::kLong;
  if (cmd == "status") return CommandRole::kAnswerAtOnce;
  if (cmd == "stop") {
    return member_bool(*object, "flush", false) ? CommandRole::kFinishThenStop : CommandRole::kStop;
  }
  return CommandRole::kInOrder;
}

}  // namespace captions
