#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace captions {

// A copy of s without leading and trailing ASCII white space
// (space, \t, \n, \v, \f, \r). Bytes >= 0x80 are never white space.
std::string trim_whitespace(std::string_view s);

// A copy of s with ASCII A-Z lowered; every other byte kept.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// trim_whitespace, then ascii_lower: language codes, names and header
// fields arrive with stray spaces and in any letter case.
std::string trim_lower(std::string_view s);

// Decodes one code point at `position` and advances past it. Lenient:
// continuation bytes are not checked and overlong forms are accepted; a stray
// continuation byte, a lead byte >= 0xF8 or a sequence cut short by the end
// of the text gives U+FFFD and advances by one byte.
char32_t utf8_next_code_point(std::string_view s, std::size_t& position);

// Every code point of s with the byte offset of its first byte.
std::vector<std::pair<char32_t, std::size_t>> utf8_code_points(std::string_view s);

// Strict UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view s);

// s as strict UTF-8: each maximal ill-formed subsequence (the longest start
// of a sequence that could still have been valid, or else one byte) becomes
// one U+FFFD; everything valid is kept byte for byte.
std::string to_valid_utf8(std::string_view s);

}  // namespace captions
