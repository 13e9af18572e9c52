#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "common/json.h"
#include "protocol/run_settings.h"
#include "protocol/wire_fields.h"
#include "translation/glossary.h"

namespace captions {

// The field an option or a "start" member sets. Its type decides how a
// value is read: text as it is; 32-bit and 64-bit integers and decimal
// numbers from the start of the text (command line) or as JSON numbers
// ("start"); a speaker count like a 32-bit integer with negatives taken as
// 0; a switch (no value on the command line) sets its bool.
using OptionField =
    std::variant<std::monostate, std::string EngineConfig::*, std::int32_t EngineConfig::*,
                 std::uint64_t EngineConfig::*, bool EngineConfig::*, std::vector<std::string> EngineConfig::*,
                 std::vector<GlossaryEntry> EngineConfig::*, std::string RunSettings::*, bool RunSettings::*,
                 std::int64_t RunSettings::*, double RunSettings::*>;

// Options that do more than set their field.
enum class OptionMode {
  kNone,
  kHelp,         // print the usage text and exit
  kVersion,      // print the versions and exit
  kCheckModels,  // also selects the models check
};

// The runs an option changes, as the README says it.
enum class OptionScope {
  kModeChoice,         // chooses the mode itself
  kAll,                // every mode
  kWavAndCheck,        // WAV mode and the models check
  kWav,                // WAV mode
  kWavWithoutRefinement,  // WAV mode with re-recognition off
};

// Where an option stands in the usage text of "--help".
struct UsageSpot {
  // 0: not in it; else its line among the WAV mode's lines (1 to 5).
  int line = 0;
  // What follows the name ("<dir>"); empty: the default value, for an
  // option that takes one.
  std::string_view value{};
  // Shown in brackets.
  bool optional = true;
};

// One setting of a run: its command-line option and its member of "start"
// (either may be missing), the field it sets (whose default in EngineConfig
// or RunSettings is the default of both), and what the documents say of it.
struct EngineOption {
  // "--threads"; empty: not on the command line.
  std::string_view flag{};
  // A second, short name ("-h").
  std::string_view short_flag{};
  // "threads"; empty: not a member of "start".
  std::string_view member{};
  OptionField field{};
  // What the option's value is ("n", "dir"); empty: a switch, which takes
  // no value and sets its field to `switch_sets`.
  std::string_view value_hint{};
  bool switch_sets = true;
  OptionMode mode = OptionMode::kNone;
  // The values a text may take, as documents and schemas list them (any
  // other is still read).
  std::span<const std::string_view> choices{};
  // The range a host may send in "start" (the commands schema's).
  std::optional<std::int64_t> minimum{};
  std::optional<std::int64_t> maximum{};
  OptionScope scope = OptionScope::kWav;
  // The README's word for the default when the value says little ("none",
  // "translate"); empty: the value itself.
  std::string_view default_note{};
  // One line of help: the README's option table for an option, the
  // commands schema's description for a member of "start" alone;
  // "{default}" stands for the default value.
  std::string_view help{};
  UsageSpot usage{};
};

// Every option and "start" member, in the order the documents list them.
std::span<const EngineOption> engine_options();

// The option named `arg` on the command line; null when none is.
const EngineOption* find_option(std::string_view arg);

// How messages name a setting, written from the table: the option that sets
// `field` with its value hint ("--server-log DIR"), and the same with its
// member of "start" ("--server-log DIR ("serverLogDir" in "start")").
std::string option_with_value(const OptionField& field);
std::string option_and_member(const OptionField& field);
// The option of a mode ("--help").
std::string_view mode_option(OptionMode mode);

// The field of `option` in `request`, for `visit` with its type; nothing
// for an option without a field.
template <class Request, class Visitor>
void visit_option_field(const EngineOption& option, Request& request, Visitor&& visitor) {
  std::visit(
      [&](auto field) {
        using Field = decltype(field);
        if constexpr (std::is_member_object_pointer_v<Field>) {
          if constexpr (requires { request.config.*field; }) {
            visitor(request.config.*field);
          } else {
            visitor(request.run.*field);
          }
        }
      },
      option.field);
}

// Sets every field that "start" sets from the members of `command` (a
// missing member, or one of another kind, leaves the field as it is).
void read_start_members(const JsonObject& command, RunRequest& request);

// Copies the fields of EngineConfig that "start" sets from `from` to `to`.
void copy_start_fields(const EngineConfig& from, EngineConfig& to);

// The option's default: its field in a fresh request.
JsonValue option_default(const EngineOption& option);
// The same as text: a text as it is, a number in decimal, a switch's field
// as "true"/"false".
std::string option_default_text(const EngineOption& option);

// How the member of "start" travels: its kind and, for a list of records,
// their keys.
WireKey option_member_key(const EngineOption& option);

}  // namespace captions
