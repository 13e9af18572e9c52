#pragma once

#include <cstdint>
#include <string>
#include <vector>

// WAV files built byte by byte, for the reader's tests.
namespace captions::wav_bytes {

inline void put_u16(std::string& b, std::uint32_t v) {
  b.push_back(static_cast<char>(v & 0xff));
  b.push_back(static_cast<char>((v >> 8) & 0xff));
}

inline void put_u32(std::string& b, std::uint32_t v) {
  put_u16(b, v & 0xffff);
  put_u16(b, v >> 16);
}

inline void put_chunk(std::string& b, const std::string& id, const std::string& body, std::uint32_t declared) {
  b += id;
  put_u32(b, declared);
  b += body;
}

inline std::string fmt_body(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  std::string f;
  put_u16(f, format);
  put_u16(f, channels);
  put_u32(f, rate);
  put_u32(f, rate * channels * bits / 8);
  put_u16(f, channels * bits / 8);
  put_u16(f, bits);
  return f;
}

// WAVE_FORMAT_EXTENSIBLE whose sub-format GUID starts with `subformat`
// (1: PCM, 3: float) and goes on as the standard GUIDs do, unless `guid_tail`
// replaces the rest.
inline std::string extensible_fmt_body(std::uint16_t subformat, std::uint16_t channels, std::uint32_t rate,
                                       std::uint16_t bits,
                                       const std::string& guid_tail = std::string(
                                           "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14)) {
  std::string f = fmt_body(0xfffe, channels, rate, bits);
  put_u16(f, 22);    // size of what follows
  put_u16(f, bits);  // valid bits
  put_u32(f, 0x3f);  // channel mask
  put_u16(f, subformat);
  return f + guid_tail;
}

inline std::string pcm(const std::vector<std::int16_t>& samples) {
  std::string b;
  for (std::int16_t s : samples) put_u16(b, static_cast<std::uint16_t>(s));
  return b;
}

// The data chunk's real length in the header.
inline constexpr std::uint32_t kTrueLength = 0x12345678;

// A WAV file: header, "fmt ", optional extra chunks, "data" (declaring its
// real length unless `declared_data` says otherwise).
inline std::string wav(const std::string& fmt, const std::string& data, const std::string& before_data = "",
                       std::uint32_t declared_data = kTrueLength) {
  std::string b = "RIFF";
  put_u32(b, 0);  // readers need not trust the RIFF size
  b += "WAVE";
  put_chunk(b, "fmt ", fmt, static_cast<std::uint32_t>(fmt.size()));
  b += before_data;
  put_chunk(b, "data", data, declared_data == kTrueLength ? static_cast<std::uint32_t>(data.size()) : declared_data);
  return b;
}

inline std::string mono16k(const std::vector<std::int16_t>& samples) {
  return wav(fmt_body(1, 1, 16000, 16), pcm(samples));
}

// A varied signal of `n` samples.
inline std::vector<std::int16_t> varied(std::size_t n) {
  std::vector<std::int16_t> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<std::int16_t>(static_cast<int>((i * 7919 + i * i) % 60000) - 30000);
  }
  return s;
}

}  // namespace captions::wav_bytes
