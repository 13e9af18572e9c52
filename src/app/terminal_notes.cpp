#include "app/terminal_notes.h"

#include "common/json.h"
#include "protocol/engine_options.h"

namespace captions {

std::string host_mode_hint() {
  return "tallowin: waiting for NDJSON host commands on standard input, one JSON object per line "
         "(Ctrl-D ends); tallowin " +
         std::string(mode_option(OptionMode::kHelp)) + " and the README list the options\n";
}

std::string unknown_arguments_note(const std::vector<std::string>& unknown) {
  if (unknown.empty()) return {};
  std::string note = unknown.size() == 1 ? "tallowin: ignoring an unknown argument:"
                                         : "tallowin: ignoring unknown arguments:";
  // Quoted and escaped, so an empty or multi-line argument stays visible on
  // one line.
  for (const std::string& arg : unknown) note += " \"" + escape_json_string(arg) + "\"";
  return note + "\n";
}

}  // namespace captions
