/*
 * Validates JSON values against a subset of JSON Schema in two passes that share a table of
 * compiled patterns. When a schema is loaded, SchemaCheck walks it, turns down what the subset
 * does not cover and fills the table. Validation later walks schema and instance together and
 * relies on that first pass: it uses references and table entries without testing that they were
 * found. For this reason load_file hands its parsed root to from_value, where the first pass runs.
 * Both passes stop at the first problem and report where it lies.
 */
#include "support/json_schema.h"

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
// GCC 12 with the sanitizers reports false -Wmaybe-uninitialized warnings
// inside libstdc++'s regex compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace captions::testing {

namespace {

// Keywords that only annotate: accepted and not checked.
const std::set<std::string_view> kAnnotations = {
    "$schema", "$id", "$comment", "title", "description", "default", "examples",
    "contentEncoding", "contentMediaType", "deprecated", "readOnly", "writeOnly"};

// Keywords whose value is one schema, a map of schemas, or a list of them.
const std::set<std::string_view> kOneSchema = {"additionalProperties", "items", "if", "then", "else"};
const std::set<std::string_view> kSchemaMaps = {"properties", "$defs"};
const std::set<std::string_view> kSchemaLists = {"allOf", "anyOf"};
// Keywords whose value is data or a plain setting.
const std::set<std::string_view> kPlainAssertions = {
    "type", "const", "enum", "required", "minItems", "minLength", "minimum", "maximum", "pattern", "$ref"};

// The order must match JsonKind, because has_type casts an index to a kind and kind_name casts a
// kind to an index.
const std::vector<std::string_view> kTypeNames = {"null", "boolean", "integer", "number",
                                                  "string", "array", "object"};

// The path is empty at the root, where the reason stands alone; deeper down the result reads like
// "/words/2: not allowed".
std::string at(const std::string& path, const std::string& reason) {
  return path.empty() ? reason : path + ": " + reason;
}

std::string shown(const JsonValue& value) {
  std::string text = stringify_json(value);
  constexpr std::size_t kMax = 80;
  if (text.size() > kMax) text = text.substr(0, kMax) + "...";
  return text;
}

bool is_number(const JsonValue& v) { return v.is(JsonKind::integer) || v.is(JsonKind::number); }

// Needs an integer or a double. For any other kind the second get_if is null and must not be
// dereferenced.
double number_of(const JsonValue& v) {
  if (const auto* i = v.get_if<std::int64_t>()) return static_cast<double>(*i);
  return *v.get_if<double>();
}

// As JSON Schema counts them: 3.0 is an integer.
bool has_type(const JsonValue& v, std::string_view name) {
  if (name == "integer") {
    if (v.is(JsonKind::integer)) return true;
    const auto* d = v.get_if<double>();
    // The finite test is needed because trunc leaves infinity unchanged, which would make it pass
    // as an integer.
    return d != nullptr && std::isfinite(*d) && std::trunc(*d) == *d;
  }
  // Handled before the table, which would match only the double kind and turn down an integer such
  // as 3.
  if (name == "number") return is_number(v);
  for (std::size_t k = 0; k < kTypeNames.size(); ++k) {
    if (kTypeNames[k] == name) return v.kind() == static_cast<JsonKind>(k);
  }
  return false;
}

std::string_view kind_name(const JsonValue& v) {
  return kTypeNames[static_cast<std::size_t>(v.kind())];
}

// Equality as JSON Schema defines it: numbers by value, whatever their kind.
bool json_equal(const JsonValue& a, const JsonValue& b) {
  if (is_number(a) && is_number(b)) return number_of(a) == number_of(b);
  // Kinds are compared only after the numbers are dealt with, or 1 and 1.0 would differ.
  if (a.kind() != b.kind()) return false;
  if (a.is(JsonKind::array)) {
    const JsonArray& x = a.as_array();
    const JsonArray& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!json_equal(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is(JsonKind::object)) {
    const JsonObject& x = a.as_object();
    const JsonObject& y = b.as_object();
    if (x.size() != y.size()) return false;
    // Walks both objects in step, which relies on equal sets of keys being iterated in the same
    // order. The size test above keeps j in range.
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->first != j->first || !json_equal(i->second, j->second)) return false;
    }
    return true;
  }
  return a == b;
}

std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (const char c : s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter
    // counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The value a local reference ("#/$defs/name") points at, or null.
const JsonValue* resolve_ref(const JsonValue& root, const std::string& ref) {
  if (ref == "#") return &root;
  if (!ref.starts_with("#/")) return nullptr;
  const JsonValue* node = &root;
  std::stringstream parts(ref.substr(2));
  std::string token;
  while (std::getline(parts, token, '/')) {
    // Undoes JSON Pointer escapes: ~1 stands for a slash and ~0 for a tilde. Stepping past each
    // replacement keeps its result from being read as a new escape: ~01 becomes ~1 and stays so.
    for (std::size_t p = 0; (p = token.find('~', p)) != std::string::npos; ++p) {
      if (p + 1 >= token.size()) return nullptr;
      token.replace(p, 2, token[p + 1] == '1' ? "/" : "~");
    }
    // Each token names an object member; there is no indexing into arrays.
    const JsonObject& o = node->as_object();
    const auto it = o.find(token);
    if (it == o.end()) return nullptr;
    node = &it->second;
  }
  return node;
}

using Patterns = std::map<std::string, std::regex, std::less<>>;

// Load-time check of one schema and everything below it.
class SchemaCheck {
 public:
  SchemaCheck(const JsonValue& root, Patterns& patterns) : root_(root), patterns_(patterns) {}

  // `where` grows by one segment per keyword, name or index, so an error points into the schema,
  // not into an instance.
  bool check(const JsonValue& schema, const std::string& where, std::string* error) {
    if (schema.is(JsonKind::boolean)) return true;
    if (!schema.is(JsonKind::object)) return fail(where, "a schema must be an object or a boolean", error);
    for (const auto& [key, value] : schema.as_object()) {
      const std::string here = where + "/" + key;
      if (kAnnotations.contains(key)) continue;
      if (kOneSchema.contains(key)) {
        if (!check(value, here, error)) return false;
      } else if (kSchemaMaps.contains(key)) {
        // The names in these maps are chosen by the schema's author, so a property may be called
        // "pattern" without being treated as that keyword. Only the values are schemas.
        for (const auto& [name, sub] : value.as_object()) {
          if (!check(sub, here + "/" + name, error)) return false;
        }
      } else if (kSchemaLists.contains(key)) {
        for (std::size_t i = 0; i < value.as_array().size(); ++i) {
          if (!check(value.as_array()[i], here + "/" + std::to_string(i), error)) return false;
        }
      } else if (kPlainAssertions.contains(key)) {
        if (!check_plain(key, value, here, error)) return false;
      } else {
        // Passing over an unknown keyword would leave its constraint unchecked without notice.
        // "maxItems" under the property "a" is reported as "schema /properties/a/maxItems: keyword
        // outside the supported subset".
        return fail(here, "keyword outside the supported subset", error);
      }
    }
    return true;
  }

 private:
  bool check_plain(const std::string& key, const JsonValue& value, const std::string& here,
                   std::string* error) {
    if (key == "$ref") {
      // Only the existence of the target is checked. Not walking into it from here lets a schema
      // refer to itself without looping during the load.
      if (resolve_ref(root_, value.as_string()) == nullptr) return fail(here, "unresolved reference", error);
    } else if (key == "pattern") {
      try {
        // Keyed by the pattern's own text, which is how check_scalar looks it up. A repeated
        // pattern leaves the first entry in place. The regex constructor throws on bad syntax,
        // which becomes a load error below.
        patterns_.emplace(value.as_string(), std::regex(value.as_string(), std::regex::ECMAScript));
      } catch (const std::regex_error& e) {
        return fail(here, std::string("bad pattern: ") + e.what(), error);
      }
    } else if (key == "type") {
      // A single name is wrapped in a list, so both forms of "type" take the same loop.
      const JsonArray names = value.is(JsonKind::array) ? value.as_array() : JsonArray{value};
      for (const JsonValue& name : names) {
        bool known = false;
        for (std::string_view t : kTypeNames) known = known || name.as_string() == t;
        if (!known) return fail(here, "unknown type " + shown(name), error);
      }
    }
    return true;
  }

  static bool fail(const std::string& where, const std::string& reason, std::string* error) {
    if (error != nullptr) *error = "schema " + (where.empty() ? std::string("root") : where) + ": " + reason;
    return false;
  }

  // Held by reference: the object lasts for one call in from_value, while the schema and its table
  // live on.
  const JsonValue& root_;
  Patterns& patterns_;
};

// Checks one instance against one (sub)schema; the first mismatch wins.
class Validation {
 public:
  Validation(const JsonValue& root, const Patterns& patterns) : root_(root), patterns_(patterns) {}

  // `why` must not be null, since failures write through it directly. Callers with no use for the
  // reason pass a scratch string.
  bool check(const JsonValue& schema, const JsonValue& v, const std::string& path, std::string* why) {
    // A boolean schema decides alone: true accepts any value, false rejects any.
    if (const auto* b = schema.get_if<bool>()) {
      if (!*b) *why = at(path, "not allowed");
      return *b;
    }
    const JsonObject& s = schema.as_object();
    // The order settles which mismatch is reported when there are several. The object, array and
    // scalar checks let other kinds through, so "minimum" has no effect on a string; "type" is
    // what restricts the kind.
    return check_type(s, v, path, why) && check_values(s, v, path, why) &&
           check_object(s, v, path, why) && check_array(s, v, path, why) &&
           check_scalar(s, v, path, why) && check_combined(s, v, path, why);
  }

 private:
  // Returns null for an absent keyword, which the checks treat as no constraint.
  static const JsonValue* keyword(const JsonObject& s, std::string_view name) {
    const auto it = s.find(name);
    return it == s.end() ? nullptr : &it->second;
  }

  bool check_type(const JsonObject& s, const JsonValue& v, const std::string& path, std::string* why) {
    const JsonValue* type = keyword(s, "type");
    if (type == nullptr) return true;
    const JsonArray names = type->is(JsonKind::array) ? type->as_array() : JsonArray{*type};
    for (const JsonValue& name : names) {
      if (has_type(v, name.as_string())) return true;
    }
    *why = at(path, "expected " + stringify_json(*type) + ", got " + std::string(kind_name(v)));
    return false;
  }

  bool check_values(const JsonObject& s, const JsonValue& v, const std::string& path, std::string* why) {
    if (const JsonValue* c = keyword(s, "const"); c != nullptr && !json_equal(*c, v)) {
      *why = at(path, shown(v) + " is not " + shown(*c));
      return false;
    }
    if (const JsonValue* e = keyword(s, "enum")) {
      for (const JsonValue& allowed : e->as_array()) {
        // Returning at once is right because "const" has already been checked and "enum" is the
        // last keyword handled here.
        if (json_equal(allowed, v)) return true;
      }
      *why = at(path, shown(v) + " is not one of " + shown(*e));
      return false;
    }
    return true;
  }

  bool check_object(const JsonObject& s, const JsonValue& v, const std::string& path, std::string* why) {
    if (!v.is(JsonKind::object)) return true;
    const JsonObject& o = v.as_object();
    if (const JsonValue* required = keyword(s, "required")) {
      for (const JsonValue& key : required->as_array()) {
        if (!o.contains(key.as_string())) {
          *why = at(path, "missing required key \"" + key.as_string() + "\"");
          return false;
        }
      }
    }
    const JsonValue* properties = keyword(s, "properties");
    const JsonValue* additional = keyword(s, "additionalProperties");
    // An absent "properties" declares nothing (as_object of null is empty).
    const JsonObject& declared = properties != nullptr ? properties->as_object() : JsonValue().as_object();
    for (const auto& [key, value] : o) {
      const std::string here = path + "/" + key;
      const auto it = declared.find(key);
      if (it != declared.end()) {
        if (!check(it->second, value, here, why)) return false;
      } else if (additional != nullptr) {
        // A literal false is caught here so that the message names the unknown key; the general
        // check would only say "not allowed". Without "additionalProperties" an undeclared key is
        // accepted.
        if (additional->get_if<bool>() != nullptr && !*additional->get_if<bool>()) {
          *why = at(path, "unknown key \"" + key + "\"");
          return false;
        }
        if (!check(*additional, value, here, why)) return false;
      }
    }
    return true;
  }

  bool check_array(const JsonObject& s, const JsonValue& v, const std::string& path, std::string* why) {
    if (!v.is(JsonKind::array)) return true;
    const JsonArray& a = v.as_array();
    const JsonValue* min = keyword(s, "minItems");
    if (min != nullptr && a.size() < static_cast<std::size_t>(number_of(*min))) {
      *why = at(path, "fewer than " + shown(*min) + " items");
      return false;
    }
    if (const JsonValue* items = keyword(s, "items")) {
      for (std::size_t i = 0; i < a.size(); ++i) {
        // The index becomes a path segment, so a mismatch in the third element of "words" is
        // reported at /words/2.
        if (!check(*items, a[i], path + "/" + std::to_string(i), why)) return false;
      }
    }
    return true;
  }

  bool check_scalar(const JsonObject& s, const JsonValue& v, const std::string& path, std::string* why) {
    if (is_number(v)) {
      const JsonValue* min = keyword(s, "minimum");
      const JsonValue* max = keyword(s, "maximum");
      // Both limits are inclusive: with a minimum of 0, 0 passes and -1 fails.
      if (min != nullptr && number_of(v) < number_of(*min)) {
        *why = at(path, shown(v) + " is below the minimum " + shown(*min));
        return false;
      }
      if (max != nullptr && number_of(v) > number_of(*max)) {
        *why = at(path, shown(v) + " is above the maximum " + shown(*max));
        return false;
      }
    }
    if (const auto* text = v.get_if<std::string>()) {
      const JsonValue* min = keyword(s, "minLength");
      // Length is counted in code points, not bytes.
      if (min != nullptr && code_points(*text) < static_cast<std::size_t>(number_of(*min))) {
        *why = at(path, shown(v) + " is shorter than " + shown(*min) + " characters");
        return false;
      }
      const JsonValue* pattern = keyword(s, "pattern");
      // The search matches anywhere in the text, so "en" accepts "token"; a pattern for the whole
      // string needs its own ^ and $. The lookup is not tested because loading stored the pattern.
      if (pattern != nullptr && !std::regex_search(*text, patterns_.find(pattern->as_string())->second)) {
        *why = at(path, shown(v) + " does not match " + pattern->as_string());
        return false;
      }
    }
    return true;
  }

  bool check_combined(const JsonObject& s, const JsonValue& v, const std::string& path, std::string* why) {
    if (const JsonValue* ref = keyword(s, "$ref")) {
      // The target was resolved at load time, so the pointer is used without a test. Keywords
      // beside the reference still apply, as this adds a check and replaces none.
      if (!check(*resolve_ref(root_, ref->as_string()), v, path, why)) return false;
    }
    if (const JsonValue* all = keyword(s, "allOf")) {
      for (const JsonValue& sub : all->as_array()) {
        if (!check(sub, v, path, why)) return false;
      }
    }
    if (const JsonValue* any = keyword(s, "anyOf")) {
      std::string reasons;
      bool matched = false;
      for (const JsonValue& sub : any->as_array()) {
        // Each alternative gets its own string, so `why` stays untouched when a later one matches.
        // If none does, the reasons are joined with "; " into one message.
        std::string reason;
        if (check(sub, v, path, &reason)) {
          matched = true;
          break;
        }
        reasons += (reasons.empty() ? "" : "; ") + reason;
      }
      if (!matched) {
        *why = at(path, "matches no alternative (" + reasons + ")");
        return false;
      }
    }
    if (const JsonValue* condition = keyword(s, "if")) {
      std::string ignored;
      // A failed condition is not a mismatch; it selects "else", so its reason is thrown away. If
      // the selected branch is absent, the value is accepted.
      const JsonValue* branch = keyword(s, check(*condition, v, path, &ignored) ? "then" : "else");
      if (branch != nullptr && !check(*branch, v, path, why)) return false;
    }
    return true;
  }

  const JsonValue& root_;
  const Patterns& patterns_;
};

}  // namespace

// Filled by SchemaCheck during the load and only read by validate.
struct JsonSchema::Compiled {
  Patterns patterns;
};

std::optional<JsonSchema> JsonSchema::load_file(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Kept apart from `error`, which may be null, so that the file path can be put in front.
  std::string parse_error;
  std::optional<JsonValue> root = parse_json(text.str(), &parse_error);
  if (!root) {
    if (error != nullptr) *error = path + ": " + parse_error;
    return std::nullopt;
  }
  std::optional<JsonSchema> schema = from_value(std::move(*root), error);
  // from_value has already written its reason, so a bad type in s.json reads like: s.json: schema
  // /type: unknown type "foo".
  if (!schema && error != nullptr) *error = path + ": " + *error;
  return schema;
}

std::optional<JsonSchema> JsonSchema::from_value(JsonValue root, std::string* error) {
  JsonSchema schema(std::move(root));
  schema.compiled_ = std::make_shared<Compiled>();
  // Checks the schema's own root, because the parameter has been moved from by now.
  if (!SchemaCheck(schema.root_, schema.compiled_->patterns).check(schema.root_, "", error)) {
    return std::nullopt;
  }
  return schema;
}

bool JsonSchema::validate(const JsonValue& instance, std::string* error) const {
  std::string why;
  const bool ok = Validation(root_, compiled_->patterns).check(root_, instance, "", &why);
  // `error` is written only on failure; after a success it keeps its earlier content.
  if (!ok && error != nullptr) *error = why;
  return ok;
}

}  // namespace captions::testing
