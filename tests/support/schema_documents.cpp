/*
 * Checks that the protocol's schema documents and the WireKey tables agree. A document is read and
 * parsed once, then kept for the life of the program; the lookups return references and pointers
 * into it rather than copies. schemas_by_tag() finds the object schema for each tag, and
 * expect_schema_lists() compares one with its table, following references and descending into
 * nested objects and lists. Differences are reported as test failures and the comparison goes on.
 */
#include "support/schema_documents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace captions::testing {

namespace {

// The JSON kind a schema gives a value: its "type", else the kind of its
// "const" or of its "enum"'s first value ("" when it says none).
std::string schema_kind(const JsonValue& schema) {
  const JsonObject& object = schema.as_object();
  if (const auto it = object.find("type"); it != object.end()) return it->second.as_string();
  const JsonValue* example = nullptr;
  if (const auto it = object.find("const"); it != object.end()) example = &it->second;
  // An enum overrides a const when both are present. Its first value speaks for all: ["a", "b"]
  // gives "string".
  if (const auto it = object.find("enum"); it != object.end() && !it->second.as_array().empty()) {
    example = &it->second.as_array().front();
  }
  if (example == nullptr) return "";
  switch (example->kind()) {
    case JsonKind::string:
      return "string";
    case JsonKind::boolean:
      return "boolean";
    case JsonKind::integer:
      return "integer";
    default:
      return "other";
  }
}

std::set<std::string> names_of(const std::vector<WireKey>& keys, bool required_only) {
  std::set<std::string> out;
  for (const WireKey& key : keys) {
    if (!required_only || key.required) out.insert(key.key);
  }
  return out;
}

}  // namespace

std::string read_source_file(const std::string& relative_path) {
  std::ifstream in(std::string(TALLOWIN_SOURCE_DIR) + "/" + relative_path, std::ios::binary);
  // After this failure the caller still gets a string, empty if nothing could be read.
  EXPECT_TRUE(in.good()) << "cannot read " << relative_path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const JsonValue& schema_document(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, JsonValue> documents;
  // Held through reading and parsing, so two threads cannot load the same document twice.
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = documents.find(name);
  if (it != documents.end()) return it->second;
  std::string error;
  auto value = parse_json(read_source_file("docs/" + name), &error);
  EXPECT_TRUE(value.has_value()) << name << ": " << error;
  // Map entries stay in place when others are added, so references returned earlier remain valid.
  // A document that failed to parse is stored as a default value, so its failure is reported on
  // the first request only.
  return documents.emplace(name, value.value_or(JsonValue())).first->second;
}

const JsonValue& resolve_schema_ref(const JsonValue& document, const JsonValue& node) {
  const JsonObject& object = node.as_object();
  const auto ref = object.find("$ref");
  // A node without "$ref" is its own answer, so callers can pass any schema through here.
  if (ref == object.end()) return node;
  const std::string& target = ref->second.as_string();
  const std::string prefix = "#/$defs/";
  EXPECT_EQ(target.rfind(prefix, 0), 0u) << target;
  const JsonObject& defs = document.as_object().at("$defs").as_object();
  const auto def = defs.find(target.substr(prefix.size()));
  EXPECT_NE(def, defs.end()) << target;
  // "#/$defs/word" looks up "word", and the result may be another reference, hence the recursion.
  // An unknown name returns the unresolved node after the failure above.
  return def == defs.end() ? node : resolve_schema_ref(document, def->second);
}

std::set<std::string> schema_tags(const JsonValue& document, const std::string& tag_key) {
  std::set<std::string> out;
  const JsonValue& tag = document.as_object().at("properties").as_object().at(tag_key);
  for (const JsonValue& name : tag.as_object().at("enum").as_array()) out.insert(name.as_string());
  return out;
}

std::map<std::string, const JsonValue*> schemas_by_tag(const JsonValue& document, const std::string& tag_key) {
  std::map<std::string, const JsonValue*> out;
  // Expects rules shaped like {"if": {"properties": {tag_key: {"const": "x"}}}, "then": {...}},
  // which maps "x" to its "then" part. The pointers are valid only as long as `document`, and a
  // repeated tag keeps the last rule.
  for (const JsonValue& rule : document.as_object().at("allOf").as_array()) {
    const JsonObject& rule_object = rule.as_object();
    const JsonValue& tag = rule_object.at("if").as_object().at("properties").as_object().at(tag_key);
    out[tag.as_object().at("const").as_string()] = &rule_object.at("then");
  }
  return out;
}

void expect_schema_lists(const JsonValue& document, const JsonValue& object_schema,
                         const std::vector<WireKey>& keys, std::string_view tag_key, bool compare_required) {
  const JsonValue& schema = resolve_schema_ref(document, object_schema);
  // as_object() of a missing member is an empty object.
  const auto found = schema.as_object().find("properties");
  const JsonObject& properties = found != schema.as_object().end() ? found->second.as_object() : JsonValue().as_object();
  std::set<std::string> listed;
  for (const auto& [key, value] : properties) listed.insert(key);
  std::set<std::string> expected = names_of(keys, false);
  // The tables leave out the tag, so it is added here. Nested calls pass an empty tag_key because
  // only the outermost object carries it.
  if (!tag_key.empty()) expected.insert(std::string(tag_key));
  // Comparing whole sets catches both a key missing from the schema and one missing from the
  // table.
  EXPECT_EQ(listed, expected) << "keys";

  if (compare_required) {
    std::set<std::string> required;
    if (const auto it = schema.as_object().find("required"); it != schema.as_object().end()) {
      for (const JsonValue& name : it->second.as_array()) required.insert(name.as_string());
    }
    std::set<std::string> expected_required = names_of(keys, true);
    if (!tag_key.empty()) expected_required.insert(std::string(tag_key));
    EXPECT_EQ(required, expected_required) << "required keys";
  }

  for (const WireKey& key : keys) {
    const auto it = properties.find(key.key);
    // Already reported by the set comparison above.
    if (it == properties.end()) continue;
    SCOPED_TRACE(key.key);
    const JsonValue& property = resolve_schema_ref(document, it->second);
    const std::string kind = schema_kind(property);
    // A schema that names no kind makes no claim to compare.
    if (!kind.empty()) {
      EXPECT_EQ(kind, key.kind);
    }
    // An object whose table has no members is checked by kind only.
    if (key.kind == "object" && !key.members.empty()) {
      expect_schema_lists(document, property, key.members, "", compare_required);
    }
    if (key.kind == "array") {
      const auto listed_items = property.as_object().find("items");
      if (listed_items == property.as_object().end()) {
        ADD_FAILURE() << "a list without \"items\"";
        continue;
      }
      const JsonValue& items = resolve_schema_ref(document, listed_items->second);
      const std::string item_kind = schema_kind(items);
      if (!item_kind.empty()) {
        EXPECT_EQ(item_kind, key.item_kind);
      }
      // For a list, `members` describes the keys of one item. A list of plain strings has none and
      // ends with the item_kind check.
      if (!key.members.empty()) expect_schema_lists(document, items, key.members, "", compare_required);
    }
  }
}

}  // namespace captions::testing
