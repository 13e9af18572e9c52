#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "translation/glossary.h"

namespace captions {

// Member reading of host commands: a member that is missing or of another
// kind takes the fallback. Keys are compared byte for byte.

// A JSON string only.
std::string member_string(const JsonObject& command, std::string_view key, std::string_view fallback);
// The same without a copy: a view into `command` ("" when missing or of
// another kind).
std::string_view member_string_view(const JsonObject& command, std::string_view key);

// A JSON integer, or a number with a fraction truncated toward zero. Values
// beyond the 64-bit range saturate.
std::int64_t member_integer(const JsonObject& command, std::string_view key, std::int64_t fallback);

// member_integer saturated to the 32-bit range, for 32-bit settings.
std::int32_t member_int32(const JsonObject& command, std::string_view key, std::int32_t fallback);

// member_integer with negative values taken as 0 (speaker limits).
std::uint64_t member_count(const JsonObject& command, std::string_view key);

// `true` or `false` only.
bool member_bool(const JsonObject& command, std::string_view key, bool fallback);

// The "hotwords" and "glossary" lists: non-empty strings of the one, objects
// with a non-empty "src" of the other; other elements are skipped, and a
// member that is not an array gives an empty list.
std::vector<std::string> member_hotwords(const JsonObject& command);
std::vector<GlossaryEntry> member_glossary(const JsonObject& command);

}  // namespace captions
