#pragma once

// A record that travels as a JSON object (an event, a command) lists its
// members once, in a static `wire_fields()` returning a tuple of the
// descriptions below. That one list writes the object, reads it back, and
// names the keys with their kinds, which the tests hold against the JSON
// Schemas in docs/.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"

namespace captions {

// Whether a key is on every object, or only when its value is not empty.
enum class KeyPresence { kAlways, kWhenNotEmpty };

// One member of the record under its JSON key.
template <class Record, class T>
struct WireField {
  std::string_view key;
  T Record::*member;
  KeyPresence presence = KeyPresence::kAlways;
};

template <class Record, class T>
WireField(std::string_view, T Record::*) -> WireField<Record, T>;
template <class Record, class T>
WireField(std::string_view, T Record::*, KeyPresence) -> WireField<Record, T>;

// An object under `key` made of members of the same record.
template <class... Fields>
struct WireGroup {
  std::string_view key;
  std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr WireGroup<Fields...> wire_group(std::string_view key, Fields... fields) {
  return {key, std::tuple<Fields...>{fields...}};
}

// A member that is a record of its own, whose keys stand beside the
// record's other keys.
template <class Record, class Part>
struct WirePart {
  Part Record::*member;
};

template <class Record, class Part>
WirePart(Part Record::*) -> WirePart<Record, Part>;

// The wire fields of T: its own `wire_fields()`, or those given by a
// specialisation for a record that cannot name them itself.
template <class T>
struct WireFieldsOf;

template <class T>
  requires requires { T::wire_fields(); }
struct WireFieldsOf<T> {
  static constexpr auto fields() { return T::wire_fields(); }
};

template <class T>
concept WireRecord = requires { WireFieldsOf<T>::fields(); };

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
inline constexpr bool kIsRecordList = false;
template <class T>
inline constexpr bool kIsRecordList<std::vector<T>> = WireRecord<T>;

// ---- writing

template <WireRecord Record>
void write_wire_fields(const Record& record, JsonObject& out);

// Enumerations go out as names: an enumeration that travels has a
// `wire_name` beside it.
template <class T>
JsonValue to_wire_value(const T& value) {
  if constexpr (WireRecord<T>) {
    JsonObject object;
    write_wire_fields(value, object);
    return object;
  } else if constexpr (IsVector<T>::value) {
    JsonArray list;
    list.reserve(value.size());
    for (const auto& element : value) list.push_back(to_wire_value(element));
    return list;
  } else if constexpr (std::is_enum_v<T>) {
    return JsonValue(wire_name(value));
  } else {
    return JsonValue(value);
  }
}

template <class Record, class T>
void write_wire_field(const Record& record, const WireField<Record, T>& field, JsonObject& out) {
  const T& value = record.*field.member;
  if constexpr (requires { value.empty(); }) {
    if (field.presence == KeyPresence::kWhenNotEmpty && value.empty()) return;
  }
  out.emplace(field.key, to_wire_value(value));
}

template <class Record, class... Fields>
void write_wire_field(const Record& record, const WireGroup<Fields...>& group, JsonObject& out) {
  JsonObject inner;
  std::apply([&](const auto&... field) { (write_wire_field(record, field, inner), ...); }, group.fields);
  out.emplace(group.key, std::move(inner));
}

template <class Record, class Part>
void write_wire_field(const Record& record, const WirePart<Record, Part>& part, JsonObject& out) {
  write_wire_fields(record.*part.member, out);
}

template <WireRecord Record>
void write_wire_fields(const Record& record, JsonObject& out) {
  std::apply([&](const auto&... field) { (write_wire_field(record, field, out), ...); },
             WireFieldsOf<Record>::fields());
}

// ---- reading (commands): a member that is missing or of another kind
// leaves the record's own default, and so does a value of another kind than
// the one expected (protocol/command_members.cpp).

// A JSON string only.
void read_member_value(const JsonValue& value, std::string& out);
// `true` or `false` only.
void read_member_value(const JsonValue& value, bool& out);
// A JSON integer, or a number with its fraction cut toward zero. Values
// beyond the range of `out` saturate.
void read_member_value(const JsonValue& value, std::int64_t& out);
void read_member_value(const JsonValue& value, std::int32_t& out);
// A count (a speaker limit): as above, with a negative value taken as 0.
void read_member_value(const JsonValue& value, std::uint64_t& out);
// Any JSON number.
void read_member_value(const JsonValue& value, double& out);
// A list of names and terms: the non-empty strings of an array, in order;
// other elements are skipped. A value that is not an array gives none.
void read_member_value(const JsonValue& value, std::vector<std::string>& out);

// A record read from a list is kept unless an overload for its type says
// otherwise.
template <class T>
bool wire_accepts(const T&) {
  return true;
}

template <WireRecord Record>
void read_wire_fields(const JsonObject& in, Record& record);

// Records and lists of records are read field by field, everything else
// by the rules above.
template <class T>
void read_wire_value(const JsonValue& value, T& out) {
  if constexpr (WireRecord<T>) {
    read_wire_fields(value.as_object(), out);
  } else if constexpr (kIsRecordList<T>) {
    // Elements that are not objects, or that the record refuses, are
    // skipped; a value that is not an array gives an empty list.
    out.clear();
    for (const JsonValue& element : value.as_array()) {
      if (!element.is(JsonKind::object)) continue;
      typename T::value_type item;
      read_wire_fields(element.as_object(), item);
      if (wire_accepts(item)) out.push_back(std::move(item));
    }
  } else {
    read_member_value(value, out);
  }
}

// From an object the caller gives up (not const), texts are moved out
// rather than copied: an audio command's Base64 may be megabytes.
template <class Object, class Record, class T>
void read_wire_field(Object& in, const WireField<Record, T>& field, Record& record) {
  const auto it = in.find(field.key);
  if (it == in.end()) return;
  if constexpr (!std::is_const_v<Object> && std::is_same_v<T, std::string>) {
    if (auto* text = std::get_if<std::string>(&it->second.value)) {
      record.*field.member = std::move(*text);
      return;
    }
  }
  read_wire_value(it->second, record.*field.member);
}

template <WireRecord Record>
void read_wire_fields(const JsonObject& in, Record& record) {
  std::apply([&](const auto&... field) { (read_wire_field(in, field, record), ...); },
             WireFieldsOf<Record>::fields());
}

template <WireRecord Record>
void take_wire_fields(JsonObject& in, Record& record) {
  std::apply([&](const auto&... field) { (read_wire_field(in, field, record), ...); },
             WireFieldsOf<Record>::fields());
}

// ---- naming the keys

// One key of a record as it travels: its JSON kind ("string", "integer",
// "number", "boolean", "array", "object"), whether every object has it,
// and, for an object or a list of objects, the keys inside.
struct WireKey {
  std::string key;
  bool required = true;
  std::string kind;
  // A list's elements: their kind.
  std::string item_kind;
  std::vector<WireKey> members;
};

template <WireRecord Record>
std::vector<WireKey> wire_keys();

template <class T>
std::string wire_kind() {
  if constexpr (WireRecord<T>) {
    return "object";
  } else if constexpr (IsVector<T>::value) {
    return "array";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_enum_v<T>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_integral_v<T>) {
    return "integer";
  } else {
    static_assert(std::is_floating_point_v<T>, "no JSON kind for this type");
    return "number";
  }
}

template <class T>
WireKey wire_key_of(std::string_view key, bool required) {
  WireKey out{std::string(key), required, wire_kind<T>(), "", {}};
  if constexpr (WireRecord<T>) {
    out.members = wire_keys<T>();
  } else if constexpr (IsVector<T>::value) {
    out.item_kind = wire_kind<typename T::value_type>();
    if constexpr (kIsRecordList<T>) out.members = wire_keys<typename T::value_type>();
  }
  return out;
}

template <class Record, class T>
void list_wire_keys(const WireField<Record, T>& field, std::vector<WireKey>& out) {
  out.push_back(wire_key_of<T>(field.key, field.presence == KeyPresence::kAlways));
}

template <class... Fields>
void list_wire_keys(const WireGroup<Fields...>& group, std::vector<WireKey>& out) {
  WireKey object{std::string(group.key), true, "object", "", {}};
  std::apply([&](const auto&... field) { (list_wire_keys(field, object.members), ...); }, group.fields);
  out.push_back(std::move(object));
}

template <class Record, class Part>
void list_wire_keys(const WirePart<Record, Part>&, std::vector<WireKey>& out) {
  for (WireKey& key : wire_keys<Part>()) out.push_back(std::move(key));
}

template <WireRecord Record>
std::vector<WireKey> wire_keys() {
  std::vector<WireKey> out;
  std::apply([&](const auto&... field) { (list_wire_keys(field, out), ...); }, WireFieldsOf<Record>::fields());
  return out;
}

}  // namespace captions
