#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "protocol/wire_fields.h"

namespace captions::testing {

// A file of the source tree, as bytes ("" when it cannot be read, which is
// a test failure).
std::string read_source_file(const std::string& relative_path);

// A JSON Schema of docs/ ("events.schema.json") as a document, read once
// per test program.
const JsonValue& schema_document(const std::string& name);

// `node`, or the definition its local "$ref" names.
const JsonValue& resolve_schema_ref(const JsonValue& document, const JsonValue& node);

// The values a schema of tagged objects allows for the tag (the "enum" of
// "cmd" or "type").
std::set<std::string> schema_tags(const JsonValue& document, const std::string& tag_key);

// The schema for each tag value, as the document's "allOf" picks it (one
// "if" on the tag's "const", "then" the schema).
std::map<std::string, const JsonValue*> schemas_by_tag(const JsonValue& document, const std::string& tag_key);

// Holds the keys of a record's definition against an object schema of
// `document`: the same keys (with `tag_key`, which the schema lists and
// the record leaves to its caller, when not empty), the same JSON kinds,
// the same required ones when `compare_required`, and the same inside
// objects and lists of objects. A mismatch is a test failure.
void expect_schema_lists(const JsonValue& document, const JsonValue& object_schema,
                         const std::vector<WireKey>& keys, std::string_view tag_key, bool compare_required);

}  // namespace captions::testing
