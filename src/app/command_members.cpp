/*
 * Reads typed values out of a parsed host command without ever failing: what cannot be used
 * becomes a fallback, a limit or a skipped element. The lookups go through find_member, and the
 * narrower integer readers build on member_integer, so its rules for fractions and huge numbers
 * apply to them too. The glossary reader applies the same scalar readers to each nested object.
 */
#include "app/command_members.h"

#include <cmath>
#include <limits>

namespace captions {

namespace {

const JsonValue* find_member(const JsonObject& command, std::string_view key) {
  const auto it = command.find(key);
  return it == command.end() ? nullptr : &it->second;
}

// Null covers both a missing member and one of another kind, so callers need a single test.
const std::string* find_string_member(const JsonObject& command, std::string_view key) {
  const JsonValue* v = find_member(command, key);
  return v != nullptr ? v->get_if<std::string>() : nullptr;
}

std::int64_t truncate_to_int64(double d) {
  // 2^63 as a double; anything at or beyond it (and below -2^63) saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(d)) return 0;
  // The largest 64-bit integer has no exact double and would round up to 2^63, hence the
  // comparison with >= here. -2^63 is exact and still fits, so the lower test is strict. Casting a
  // value outside the range would be undefined behaviour.
  if (d >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (d < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(d));
}

}  // namespace

std::string member_string(const JsonObject& command, std::string_view key, std::string_view fallback) {
  const std::string* s = find_string_member(command, key);
  return s != nullptr ? *s : std::string(fallback);
}

// The view points into the command's own string, so it must not be used after the command is
// changed or destroyed.
std::string_view member_string_view(const JsonObject& command, std::string_view key) {
  const std::string* s = find_string_member(command, key);
  return s != nullptr ? std::string_view(*s) : std::string_view();
}

std::int64_t member_integer(const JsonObject& command, std::string_view key, std::int64_t fallback) {
  const JsonValue* v = find_member(command, key);
  if (v == nullptr) return fallback;
  // Integers are taken directly, since a detour through double would lose digits above 2^53.
  if (const auto* i = v->get_if<std::int64_t>()) return *i;
  if (const auto* d = v->get_if<double>()) return truncate_to_int64(*d);
  return fallback;
}

std::int32_t member_int32(const JsonObject& command, std::string_view key, std::int32_t fallback) {
  // Clamping happens after the 64-bit read, so 3000000000 becomes 2147483647 instead of wrapping
  // to a negative number.
  const std::int64_t v = member_integer(command, key, fallback);
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::uint64_t member_count(const JsonObject& command, std::string_view key) {
  const std::int64_t v = member_integer(command, key, 0);
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

bool member_bool(const JsonObject& command, std::string_view key, bool fallback) {
  const JsonValue* v = find_member(command, key);
  if (v != nullptr) {
    if (const auto* b = v->get_if<bool>()) return *b;
  }
  return fallback;
}

std::vector<std::string> member_hotwords(const JsonObject& command) {
  std::vector<std::string> out;
  const JsonValue* v = find_member(command, "hotwords");
  if (v == nullptr) return out;
  for (const JsonValue& element : v->as_array()) {
    const auto* s = element.get_if<std::string>();
    if (s != nullptr && !s->empty()) out.push_back(*s);
  }
  return out;
}

std::vector<GlossaryEntry> member_glossary(const JsonObject& command) {
  std::vector<GlossaryEntry> out;
  const JsonValue* v = find_member(command, "glossary");
  if (v == nullptr) return out;
  for (const JsonValue& element : v->as_array()) {
    const auto* entry = element.get_if<JsonObject>();
    if (entry == nullptr) continue;
    GlossaryEntry g;
    g.src = member_string(*entry, "src", "");
    // Only an empty source drops the entry; one without "tgt" is kept with an empty target. Order
    // and duplicates are preserved.
    if (g.src.empty()) continue;
    g.tgt = member_string(*entry, "tgt", "");
    g.keep = member_bool(*entry, "keep", false);
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace captions
