/*
 * Turns bytes into Base64 text and back, three bytes to four characters, in a standard and a
 * URL-safe form. Both directions pick their alphabet by the same flag, and the decode tables are
 * derived from the encoder's alphabets at compile time, so the two cannot drift apart. The
 * functions share nothing else and keep no state between calls.
 */
#include "common/base64.h"

#include <array>

namespace captions {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Byte -> 6-bit value, or -1 for a byte outside the alphabet.
constexpr std::array<std::int8_t, 256> make_decode_table(const char* alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  // Stops at 64 to leave out the literal's terminating null, which would otherwise make a zero
  // byte decode as 64.
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardTable = make_decode_table(kStandard);
constexpr auto kUrlSafeTable = make_decode_table(kUrlSafe);

}  // namespace

std::string base64_encode(const std::uint8_t* data, std::size_t count, bool url_safe) {
  const char* alphabet = url_safe ? kUrlSafe : kStandard;
  std::string out;
  out.reserve((count + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.push_back(alphabet[(group >> 6) & 0x3F]);
    out.push_back(alphabet[group & 0x3F]);
  }
  const std::size_t rest = count - i;
  // One byte fills two characters, the second with four zero bits at its end: 0x4D gives 19 and
  // 16, so "TQ==".
  if (rest == 1) {
    const std::uint32_t group = std::uint32_t{data[i]} << 16;
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    if (!url_safe) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.push_back(alphabet[(group >> 6) & 0x3F]);
    if (!url_safe) out.push_back('=');
  }
  return out;
}

bool base64_decode(std::string_view text, std::vector<std::uint8_t>& out, bool url_safe) {
  const auto& table = url_safe ? kUrlSafeTable : kStandardTable;
  out.clear();
  // An upper bound, cut to size after the loop: 7 characters reserve 6 bytes and yield 5.
  out.resize(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  std::uint32_t bits = 0;
  int pending = 0;
  bool padding_seen = false;
  bool ok = true;
  for (const char ch : text) {
    if (ch == '=' && !url_safe) {
      padding_seen = true;
      continue;
    }
    const std::int8_t value = table[static_cast<unsigned char>(ch)];
    if (padding_seen || value < 0) {  // data after padding, or a foreign byte
      ok = false;
      break;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out[written++] = static_cast<std::uint8_t>(bits >> pending);
      // Keeps just the bits not yet written, so the accumulator cannot overflow and the final
      // check sees only true leftovers: "TQ" leaves 0, "TR" leaves 1 and fails.
      bits &= (1u << pending) - 1;
    }
  }
  out.resize(written);
  // A lone character in the last group, or non-zero leftover bits, is not a
  // canonical encoding.
  return ok && pending <= 4 && bits == 0;
}

}  // namespace captions
