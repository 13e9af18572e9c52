#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace captions {

struct JsonValue;

using JsonArray = std::vector<JsonValue>;
// Keys compare as unsigned bytes (std::char_traits<char>), so a key that is a
// prefix of another sorts first and output order is deterministic.
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// Kind indices of JsonValue::value; the order is fixed.
enum class JsonKind : std::size_t {
  null = 0,
  boolean = 1,
  integer = 2,
  number = 3,
  string = 4,
  array = 5,
  object = 6,
};

// One JSON value. Integer and number (double) are distinct kinds: the parser
// yields an integer for a literal without fraction or exponent that fits in
// 64 bits, a double for every other number literal.
struct JsonValue {
  using Storage =
      std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, JsonArray, JsonObject>;

  Storage value;

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : value(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  JsonValue(T i) : value(static_cast<std::int64_t>(i)) {}
  JsonValue(double d) : value(d) {}
  JsonValue(float f) : value(static_cast<double>(f)) {}
  JsonValue(std::string s) : value(std::move(s)) {}
  JsonValue(std::string_view s) : value(std::string(s)) {}
  JsonValue(const char* s) : value(std::string(s)) {}
  JsonValue(JsonArray a) : value(std::move(a)) {}
  JsonValue(JsonObject o) : value(std::move(o)) {}

  JsonKind kind() const { return static_cast<JsonKind>(value.index()); }
  bool is(JsonKind k) const { return kind() == k; }

  // Pointer to the alternative of type T, or null when the value holds
  // another kind.
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  // The object, string or array; for any other kind a shared, immutable
  // empty one, so lookups on a wrongly typed value need no check.
  const JsonObject& as_object() const;
  const std::string& as_string() const;
  const JsonArray& as_array() const;

  JsonValue(const JsonValue&) = default;
  // Moving through swap rather than the defaulted constructor: GCC 12 at -O2
  // reports a false -Wmaybe-uninitialized in every caller that pushes a
  // converted temporary into an array otherwise.
  JsonValue(JsonValue&& other) noexcept { value.swap(other.value); }
  JsonValue& operator=(const JsonValue&) = default;
  JsonValue& operator=(JsonValue&&) = default;

  bool operator==(const JsonValue& other) const = default;
};

// Parses one complete JSON document (strict RFC 8259 grammar, nesting depth
// at most 64). On failure returns nothing and, when `error` is given,
// overwrites it with the message; on success `error` is left untouched.
std::optional<JsonValue> parse_json(std::string_view text, std::string* error = nullptr);

// Compact JSON text, object members in ascending key order; doubles in %.15g
// form, non-finite doubles as null.
std::string stringify_json(const JsonValue& value);

// The JSON escaping of s, without surrounding quotes. Bytes >= 0x7F and '/'
// are copied unchanged.
std::string escape_json_string(std::string_view s);

}  // namespace captions
