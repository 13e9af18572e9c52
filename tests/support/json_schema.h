#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/json.h"

namespace captions::testing {

// A JSON Schema (draft 2020-12) validator for the part of the standard the
// protocol's schemas in docs/ use: type, const, enum, required, properties,
// additionalProperties, items, minItems, minLength, minimum, maximum,
// pattern, allOf, anyOf, if/then/else, $defs and local "$ref"s, plus the
// annotations (title, description, default, ...). A schema that uses any
// other keyword is refused when loaded, so nothing is silently left
// unchecked.
class JsonSchema {
 public:
  // Nothing (and the reason in `error`) when the file cannot be read, is
  // not JSON, or uses a keyword outside the subset.
  static std::optional<JsonSchema> load_file(const std::string& path, std::string* error);
  static std::optional<JsonSchema> from_value(JsonValue root, std::string* error);

  // True when `instance` matches; otherwise false, with the first mismatch
  // found ("/assignments/0/speakerId: ...") in `error`.
  bool validate(const JsonValue& instance, std::string* error = nullptr) const;

 private:
  struct Compiled;

  explicit JsonSchema(JsonValue root) : root_(std::move(root)) {}

  JsonValue root_;
  // The schema's patterns, compiled once.
  std::shared_ptr<Compiled> compiled_;
};

}  // namespace captions::testing
