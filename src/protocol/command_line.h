#pragma once

#include <string>
#include <vector>

#include "protocol/run_settings.h"

namespace captions {

// What the command line asks for: the run (configuration and run settings)
// and what the process does instead of running.
struct CommandLine : RunRequest {
  // "-h" or "--help" was met: print the usage text and exit 0.
  bool help = false;
  // "--version" was met: print the versions and exit 0.
  bool version = false;
  // Arguments that match no option, in order. They are ignored; a person
  // at a terminal is told about them.
  std::vector<std::string> unknown;
  // Non-empty when a numeric option had no usable number; one line, no line
  // feed. Help still wins over it.
  std::string error;
};

// Reads the options (protocol/engine_options.h) from argv[1] on; `defaults`
// is the starting configuration. Unknown arguments are ignored (and
// listed), a later option overwrites an earlier one, an option whose value
// is missing takes the empty string. "-h", "--help" and "--version" end the
// reading where they are met.
CommandLine parse_command_line(int argc, const char* const* argv, const EngineConfig& defaults = {});

// The usage text, every line ending in a line feed.
const std::string& usage_text();

}  // namespace captions
