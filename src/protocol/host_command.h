#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "protocol/command_members.h"
#include "protocol/engine_config.h"
#include "translation/glossary.h"

namespace captions {

// The host's commands, one record each: `kName` is its "cmd", and
// `wire_fields()` its members with their defaults (the record's own), read
// by the rules of protocol/command_members.h. The members of "start" are
// the engine options' (protocol/engine_options.h).

struct StartCommand {
  static constexpr std::string_view kName = "start";
  // The fields "start" sets; every other field keeps its default until
  // start_config puts them on the base configuration.
  EngineConfig config;
  bool draft_translation = true;
};

// The Base64 texts of one block of audio; decoded when it is run
// (protocol/audio_payload.h).
struct AudioCommand {
  static constexpr std::string_view kName = "audio";
  std::string pcm16_base64;
  std::string sys_pcm16_base64;
  std::string mic_pcm16_base64;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"pcm16Base64", &AudioCommand::pcm16_base64},
                      WireField{"sysPcm16Base64", &AudioCommand::sys_pcm16_base64},
                      WireField{"micPcm16Base64", &AudioCommand::mic_pcm16_base64}};
  }
};

struct SetAudioSourceCommand {
  static constexpr std::string_view kName = "set_audio_source";
  std::string audio_source{kSystemAudioSource};
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"audioSource", &SetAudioSourceCommand::audio_source}};
  }
};

struct SetMaxSpeakersCommand {
  static constexpr std::string_view kName = "set_max_speakers";
  std::uint64_t max_speakers = 0;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"maxSpeakers", &SetMaxSpeakersCommand::max_speakers}};
  }
};

struct ReclusterSpeakersCommand {
  static constexpr std::string_view kName = "recluster_speakers";
  // 0: the run's limit.
  std::uint64_t max_speakers = 0;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"maxSpeakers", &ReclusterSpeakersCommand::max_speakers}};
  }
};

// Replaces both lists; a missing one becomes empty.
struct UpdateGlossaryCommand {
  static constexpr std::string_view kName = "update_glossary";
  std::vector<std::string> hotwords;
  std::vector<GlossaryEntry> glossary;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"hotwords", &UpdateGlossaryCommand::hotwords},
                      WireField{"glossary", &UpdateGlossaryCommand::glossary}};
  }
};

// Empty: changes nothing.
struct SetTargetLangCommand {
  static constexpr std::string_view kName = "set_target_lang";
  std::string target_lang;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"targetLang", &SetTargetLangCommand::target_lang}};
  }
};

// Empty: changes nothing.
struct SetSourceLangCommand {
  static constexpr std::string_view kName = "set_source_lang";
  std::string source_lang;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"sourceLang", &SetSourceLangCommand::source_lang}};
  }
};

struct SetDraftTranslationCommand {
  static constexpr std::string_view kName = "set_draft_translation";
  bool enabled = true;
  static constexpr auto wire_fields() {
    return std::tuple{WireField{"enabled", &SetDraftTranslationCommand::enabled}};
  }
};

struct StatusCommand {
  static constexpr std::string_view kName = "status";
  static constexpr auto wire_fields() { return std::tuple{}; }
};

struct FlushCommand {
  static constexpr std::string_view kName = "flush";
  static constexpr auto wire_fields() { return std::tuple{}; }
};

struct StopCommand {
  static constexpr std::string_view kName = "stop";
  // Finish everything first, as "flush" does.
  bool flush = false;
  static constexpr auto wire_fields() { return std::tuple{WireField{"flush", &StopCommand::flush}}; }
};

// A JSON object whose "cmd" names no command (the name is "" when "cmd" is
// missing or not a string).
struct UnknownCommand {
  std::string name;
};

// A line that is not a JSON object; `parse_error` is the parser's message,
// empty for valid JSON that is not an object.
struct MalformedLine {
  std::string parse_error;
};

using HostCommandBody =
    std::variant<MalformedLine, UnknownCommand, StartCommand, AudioCommand, SetAudioSourceCommand,
                 SetMaxSpeakersCommand, ReclusterSpeakersCommand, UpdateGlossaryCommand, SetTargetLangCommand,
                 SetSourceLangCommand, SetDraftTranslationCommand, StatusCommand, FlushCommand, StopCommand>;

// One input line of the host, parsed once (on the thread that reads the
// input) and handed to the thread that runs it.
struct HostCommand {
  HostCommandBody body;
  // Length of the line it came from.
  std::size_t line_bytes = 0;
};

HostCommand parse_host_command(const std::string& line);

// The command's "cmd" as it was given ("" for a line that is not a JSON
// object).
std::string_view command_name(const HostCommand& command);

// The configuration a "start" asks for: `base` with every field the command
// sets taken from it (what "start" does not set, such as the engine's own
// executable path, stays as in `base`).
EngineConfig start_config(const StartCommand& command, const EngineConfig& base);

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
