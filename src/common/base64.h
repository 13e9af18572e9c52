#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace captions {

// Base64 of `count` bytes (RFC 4648): the standard alphabet with '=' padding,
// or with `url_safe` the '-' '_' alphabet without padding. No line breaks.
std::string base64_encode(const std::uint8_t* data, std::size_t count, bool url_safe = false);

// Decodes `text` into `out` (replaced). Strict: any byte outside the chosen
// alphabet (white space included) fails, padding is optional in standard
// mode but only as a run at the very end, and is refused in URL-safe mode;
// leftover bits must be zero. On failure `out` holds a partial result that
// must not be used.
bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out, bool url_safe = false);

}  // namespace captions
