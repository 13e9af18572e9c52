/*
 * Reads parsed JSON values into typed settings. A scalar whose value is of the wrong kind keeps
 * what it held, so a default survives it. The narrower and unsigned integer readers go through the
 * 64-bit one and then clamp; a list is rebuilt instead.
 */
#include "protocol/command_members.h"

#include <cmath>
#include <limits>

namespace captions {

namespace {

std::int64_t truncate_to_int64(double d) {
  // 2^63 as a double; anything at or beyond it (and below -2^63) saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(d)) return 0;
  // The cast below is undefined out of range. 2^63 itself doesn't fit but -2^63 does, hence >=
  // here and < there; 2.9 gives 2, -2.9 gives -2.
  if (d >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (d < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(d));
}

}  // namespace

void read_member_value(const JsonValue& value, std::string& out) {
  if (const auto* s = value.get_if<std::string>()) out = *s;
}

void read_member_value(const JsonValue& value, bool& out) {
  if (const auto* b = value.get_if<bool>()) out = *b;
}

void read_member_value(const JsonValue& value, std::int64_t& out) {
  if (const auto* i = value.get_if<std::int64_t>()) {
    out = *i;
  } else if (const auto* d = value.get_if<double>()) {
    out = truncate_to_int64(*d);
  }
}

void read_member_value(const JsonValue& value, std::int32_t& out) {
  // Starting from the current value lets a wrong kind pass the clamps unchanged; 3000000000
  // becomes 2147483647.
  std::int64_t v = out;
  read_member_value(value, v);
  if (v > std::numeric_limits<std::int32_t>::max()) v = std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) v = std::numeric_limits<std::int32_t>::min();
  out = static_cast<std::int32_t>(v);
}

void read_member_value(const JsonValue& value, std::uint64_t& out) {
  // Without this check a string would reset the field to 0, since v starts there.
  if (!value.is(JsonKind::integer) && !value.is(JsonKind::number)) return;
  std::int64_t v = 0;
  read_member_value(value, v);
  out = v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

void read_member_value(const JsonValue& value, double& out) {
  if (const auto* d = value.get_if<double>()) {
    out = *d;
  } else if (const auto* i = value.get_if<std::int64_t>()) {
    out = static_cast<double>(*i);
  }
}

void read_member_value(const JsonValue& value, std::vector<std::string>& out) {
  // Replaces, never appends: ["a", "", 3] leaves just "a".
  out.clear();
  for (const JsonValue& element : value.as_array()) {
    const auto* s = element.get_if<std::string>();
    if (s != nullptr && !s->empty()) out.push_back(*s);
  }
}

}  // namespace captions
