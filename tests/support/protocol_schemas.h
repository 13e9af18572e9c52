#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "support/json_schema.h"

namespace captions::testing {

// The protocol's schemas (docs/events.schema.json and
// docs/commands.schema.json), loaded once per test program. A schema that
// cannot be loaded is a test failure each time it is asked for, and null.
const JsonSchema* events_schema();
const JsonSchema* commands_schema();

// One line the engine wrote on standard output, parsed as an event. A line
// that is not a JSON object is a test failure (and nothing is returned); one
// that the events schema rejects is a test failure naming the line and the
// reason, and is still returned, so the test goes on with what the engine
// said.
std::optional<JsonValue> parse_event_line(const std::string& line);

}  // namespace captions::testing
