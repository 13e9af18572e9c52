#pragma once

#include <string>
#include <vector>

namespace captions {

// Notes on standard error for a person who started the engine by hand. A
// host application never sees them: it talks to the engine through pipes.

// The one line that says what the engine, started in stdio mode at a
// terminal, is waiting for, and where its options are listed.
std::string host_mode_hint();

// One line naming the arguments that were ignored as unknown; empty when
// there are none.
std::string unknown_arguments_note(const std::vector<std::string>& unknown);

}  // namespace captions
