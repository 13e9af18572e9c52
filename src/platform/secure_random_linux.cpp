/*
 * Fills a buffer from getrandom, looping over short reads, and spells each byte as two hex digits.
 */
#ifdef __linux__

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "platform/secure_random.h"

namespace captions {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  for (std::size_t filled = 0; filled < bytes;) {
    const ssize_t got = ::getrandom(raw.data() + filled, bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    // A failure discards the bytes gathered so far instead of returning a shorter string.
    if (got <= 0) return {};
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (const unsigned char byte : raw) {
    // High half first: 0x3f becomes '3', then 'f'.
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

}  // namespace captions

#endif  // __linux__
