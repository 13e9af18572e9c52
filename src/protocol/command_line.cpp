#include "protocol/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "common/json.h"
#include "protocol/engine_options.h"

namespace captions {

namespace {

// Leading-part conversions: leading blanks allowed, trailing characters
// ignored ("4x" is 4). No digits at all, or a value out of range, is an error.
bool read_int64(const std::string& text, std::int64_t& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  out = v;
  return true;
}

bool read_int32(const std::string& text, std::int32_t& out) {
  std::int64_t v = 0;
  if (!read_int64(text, v) || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

bool read_double(const std::string& text, double& out) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(begin, &end);
  if (end == begin || errno == ERANGE || !std::isfinite(v)) return false;
  out = v;
  return true;
}

std::string bad_value_message(std::string_view option, std::string_view kind, const std::string& value) {
  // The value is escaped so the message stays on one line.
  return "tallowin: " + std::string(option) + " needs " + std::string(kind) + ", got \"" +
         escape_json_string(value) + "\"";
}

// One option being read: the option, the way to its value and where errors
// go.
struct OptionAt {
  const EngineOption& option;
  int argc;
  const char* const* argv;
  int& i;
  CommandLine& cl;

  // An option that takes a value consumes the next argument, or the empty
  // string when it is the last one.
  std::string value() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); }
  void note_error(std::string_view kind, const std::string& text) {
    if (cl.error.empty()) cl.error = bad_value_message(option.flag, kind, text);
  }

  void read(std::string& field) { field = value(); }
  void read(bool& field) { field = option.switch_sets; }
  void read(std::int32_t& field) {
    const std::string text = value();
    if (!read_int32(text, field)) note_error("an integer", text);
  }
  void read(std::int64_t& field) {
    const std::string text = value();
    if (!read_int64(text, field)) note_error("an integer", text);
  }
  void read(double& field) {
    const std::string text = value();
    if (!read_double(text, field)) note_error("a number", text);
  }
  // A speaker count: a 32-bit integer, negative taken as 0.
  void read(std::uint64_t& field) {
    std::int32_t n = 0;
    read(n);
    field = n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  // Lists come from "start" alone.
  template <class T>
  void read(std::vector<T>&) {}
};

// The usage text's token for `option`: its name, then what it takes.
std::string usage_token(const EngineOption& option) {
  std::string token(option.flag);
  std::string value(option.usage.value);
  if (value.empty() && !option.value_hint.empty()) {
    if (option.choices.empty()) {
      value = option_default_text(option);
    } else {
      for (const std::string_view choice : option.choices) value += (value.empty() ? "" : "|") + std::string(choice);
    }
  }
  if (!value.empty()) token += " " + value;
  return option.usage.optional ? "[" + token + "]" : token;
}

std::string build_usage_text() {
  std::string text =
      "tallowin (Quorvex Captions native sidecar)\n"
      "Modes:\n"
      "  tallowin                        # stdio NDJSON mode\n";
  // The WAV mode's lines; only the first three go on with a backslash, as
  // the text has always read.
  constexpr int kWavLines = 5;
  constexpr int kContinuedLines = 3;
  for (int line = 1; line <= kWavLines; ++line) {
    text += line == 1 ? "  tallowin" : std::string(17, ' ');
    for (const EngineOption& option : engine_options()) {
      if (option.usage.line == line) text += " " + usage_token(option);
    }
    text += line <= kContinuedLines ? " \\\n" : "\n";
  }
  return text;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, const EngineConfig& defaults) {
  CommandLine cl;
  cl.config = defaults;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const EngineOption* option = find_option(arg);
    // Unknown arguments are ignored: a host may pass an option that a newer
    // engine knows.
    if (option == nullptr) {
      cl.unknown.emplace_back(arg);
      continue;
    }
    if (option->mode == OptionMode::kHelp) {
      cl.help = true;
      return cl;
    }
    if (option->mode == OptionMode::kVersion) {
      cl.version = true;
      return cl;
    }
    if (option->mode == OptionMode::kCheckModels) cl.run.check_models = true;
    OptionAt at{*option, argc, argv, i, cl};
    visit_option_field(*option, cl, [&at](auto& field) { at.read(field); });
  }
  return cl;
}

const std::string& usage_text() {
  static const std::string text = build_usage_text();
  return text;
}

}  // namespace captions
