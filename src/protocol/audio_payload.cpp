/*
 * Turns an audio command's Base64 text into 16-bit samples, as a sys/mic pair or a single track.
 * The track kind is set only after decoding succeeds, so bad input returns a default-constructed
 * payload.
 */
#include "protocol/audio_payload.h"

#include <algorithm>

#include "common/base64.h"

namespace captions {

namespace {

// Decodes standard Base64; false when malformed or shorter than one sample.
bool decode_pcm_bytes(const std::string& text, std::vector<std::uint8_t>& bytes) {
  return base64_decode(text, bytes, false) && bytes.size() >= 2;
}

// The first `count` little-endian 16-bit samples of `bytes`.
std::vector<std::int16_t> to_samples(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  // The caller keeps 2 * count within bytes.size(); nothing is checked here.
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto lo = static_cast<std::uint16_t>(bytes[2 * i]);
    const auto hi = static_cast<std::uint16_t>(bytes[2 * i + 1]);
    // Bytes FE FF combine to 0xFFFE, which becomes -2.
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return out;
}

}  // namespace

AudioPayload decode_audio_payload(const AudioCommand& command) {
  AudioPayload payload;
  const std::string& sys_text = command.sys_pcm16_base64;
  const std::string& mic_text = command.mic_pcm16_base64;
  std::vector<std::uint8_t> bytes;
  // With just one of the two filled, that text is ignored and pcm16_base64 is used.
  if (!sys_text.empty() && !mic_text.empty()) {
    std::vector<std::uint8_t> mic_bytes;
    if (!decode_pcm_bytes(sys_text, bytes) || !decode_pcm_bytes(mic_text, mic_bytes)) return payload;
    // Both tracks get the shorter one's length: 10 and 7 bytes give 3 samples each.
    const std::size_t count = std::min(bytes.size(), mic_bytes.size()) / 2;
    payload.tracks = AudioPayload::Tracks::dual;
    payload.primary = to_samples(bytes, count);
    payload.mic = to_samples(mic_bytes, count);
    return payload;
  }
  if (!decode_pcm_bytes(command.pcm16_base64, bytes)) return payload;
  payload.tracks = AudioPayload::Tracks::single;
  // An odd last byte is dropped.
  payload.primary = to_samples(bytes, bytes.size() / 2);
  return payload;
}

}  // namespace captions
