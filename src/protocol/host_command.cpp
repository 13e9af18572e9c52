/*
 * Turns one line of host input into a typed command record, then answers questions about that
 * record. The JSON object's "cmd" text is matched against the variant's alternatives in turn, and
 * the matching record is filled from the object's members. A line that gives no object, or a name
 * that matches nothing, still yields a record, so parsing reports failure through the body's type.
 */
#include "protocol/host_command.h"

#include <utility>

#include "common/json.h"
#include "protocol/engine_options.h"

namespace captions {

namespace {

StartCommand read_start(const JsonObject& object) {
  RunRequest request;
  read_start_members(object, request);
  // Of the run settings, draft translation alone is carried over; the rest of `request.run` is
  // dropped here.
  return StartCommand{std::move(request.config), request.run.draft_translation};
}

// The command named `cmd`, its members read from `object`: the first
// alternative whose kName it is.
template <std::size_t I = 0>
HostCommandBody read_command(std::string&& cmd, JsonObject& object) {
  if constexpr (I == std::variant_size_v<HostCommandBody>) {
    return UnknownCommand{std::move(cmd)};
  } else {
    using Command = std::variant_alternative_t<I, HostCommandBody>;
    // MalformedLine and UnknownCommand have no kName, so the search steps over them.
    if constexpr (requires { Command::kName; }) {
      if (cmd == Command::kName) {
        if constexpr (std::is_same_v<Command, StartCommand>) {
          return read_start(object);
        } else {
          Command command;
          take_wire_fields(object, command);
          return command;
        }
      }
    }
    // std::move is just a cast here: the text stays intact for later comparisons until
    // UnknownCommand takes it.
    return read_command<I + 1>(std::move(cmd), object);
  }
}

}  // namespace

HostCommand parse_host_command(const std::string& line) {
  HostCommand command;
  command.line_bytes = line.size();
  std::string error;
  std::optional<JsonValue> value = parse_json(line, &error);
  if (!value || !value->is(JsonKind::object)) {
    command.body = MalformedLine{value ? std::string() : std::move(error)};
    return command;
  }
  // A reference into `value`, not const, so that take_wire_fields can move long texts out of it.
  JsonObject& object = std::get<JsonObject>(value->value);
  // Taken, not copied: an unknown command's name may be as long as its line.
  std::string cmd;
  if (const auto it = object.find("cmd"); it != object.end()) {
    if (auto* name = std::get_if<std::string>(&it->second.value)) cmd = std::move(*name);
  }
  command.body = read_command(std::move(cmd), object);
  return command;
}

std::string_view command_name(const HostCommand& command) {
  return std::visit(
      [](const auto& c) -> std::string_view {
        using Command = std::decay_t<decltype(c)>;
        if constexpr (requires { Command::kName; }) {
          return Command::kName;
        } else if constexpr (std::is_same_v<Command, UnknownCommand>) {
          // This view points into `command`, so it must not outlive it.
          return c.name;
        } else {
          return {};
        }
      },
      command.body);
}

EngineConfig start_config(const StartCommand& command, const EngineConfig& base) {
  EngineConfig config = base;
  copy_start_fields(command.config, config);
  return config;
}

CommandRole command_role(const HostCommand& command) {
  const HostCommandBody& body = command.body;
  if (std::holds_alternative<StartCommand>(body) || std::holds_alternative<FlushCommand>(body)) {
    return CommandRole::kLong;
  }
  if (std::holds_alternative<StatusCommand>(body)) return CommandRole::kAnswerAtOnce;
  if (const auto* stop = std::get_if<StopCommand>(&body)) {
    // {"cmd":"stop"} leaves `flush` false and gives kStop.
    return stop->flush ? CommandRole::kFinishThenStop : CommandRole::kStop;
  }
  return CommandRole::kInOrder;
}

}  // namespace captions
