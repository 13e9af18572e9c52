/*
 * Reports unusable schemas and bad event lines as non-fatal gtest failures, so the calling test
 * goes on. Each schema is loaded on first use into a function-local static that keeps either the
 * schema or the load error.
 */
#include "support/protocol_schemas.h"

#include <gtest/gtest.h>

namespace captions::testing {

namespace {

struct LoadedSchema {
  std::optional<JsonSchema> schema;
  std::string error;
};

// The pointer refers into the argument, so that object must outlive its use; the statics passed
// below last until exit.
const JsonSchema* loaded(const LoadedSchema& loaded) {
  if (!loaded.schema) ADD_FAILURE() << "protocol schema unusable: " << loaded.error;
  return loaded.schema ? &*loaded.schema : nullptr;
}

LoadedSchema load_doc(const char* name) {
  LoadedSchema out;
  out.schema = JsonSchema::load_file(std::string(TALLOWIN_SOURCE_DIR) + "/docs/" + name, &out.error);
  return out;
}

// A failure message shows this much of a long line.
constexpr std::size_t kShownLineBytes = 2000;

std::string shown_line(const std::string& line) {
  // A line of 5000 bytes is shown as its first 2000 followed by "... (5000 bytes)".
  if (line.size() <= kShownLineBytes) return line;
  return line.substr(0, kShownLineBytes) + "... (" + std::to_string(line.size()) + " bytes)";
}

}  // namespace

const JsonSchema* events_schema() {
  static const LoadedSchema schema = load_doc("events.schema.json");
  return loaded(schema);
}

const JsonSchema* commands_schema() {
  static const LoadedSchema schema = load_doc("commands.schema.json");
  return loaded(schema);
}

std::optional<JsonValue> parse_event_line(const std::string& line) {
  std::string error;
  std::optional<JsonValue> event = parse_json(line, &error);
  if (!event || !event->is(JsonKind::object)) {
    ADD_FAILURE() << "stdout line is not a JSON object (" << error << "): " << shown_line(line);
    return std::nullopt;
  }
  const JsonSchema* schema = events_schema();
  // With no schema, events_schema() has already added a failure, and the event is returned
  // unchecked.
  if (schema != nullptr && !schema->validate(*event, &error)) {
    ADD_FAILURE() << "event does not match docs/events.schema.json (" << error << "): " << shown_line(line);
  }
  return event;
}

}  // namespace captions::testing
