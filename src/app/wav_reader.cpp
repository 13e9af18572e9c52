/*
 * Turns 16-bit PCM WAV bytes into mono float samples at 16 kHz. Reading by path loads the whole
 * file into memory and passes it to the decoder, which first has the chunk walk locate the format
 * and the audio data, then keeps the first channel, scales it and resamples where the rate
 * differs. A failure returns false with a message through the optional error pointer and leaves
 * the samples empty.
 */
#include "app/wav_reader.h"

#include <cmath>
#include <fstream>

#include "app/resampler.h"

namespace captions {

namespace {

constexpr std::uint32_t kEngineRate = 16000;
// A header with a tiny sample rate would make a short file resample into
// more memory than any machine has; longer audio than this is refused.
constexpr std::uint64_t kMaxSamples = std::uint64_t{kEngineRate} * 3600 * 12;

const char kNotRiffWave[] = "not a RIFF/WAVE file";
const char kNotPcm16[] = "only 16-bit PCM WAV is supported";

// Little-endian: bytes 80 3E give 0x3E80, or 16000. The caller makes sure that both bytes exist.
// The unsigned casts keep a byte from 0x80 up from being sign-extended into the other half.
std::uint16_t read_u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t read_u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(read_u16(b, at)) |
         (static_cast<std::uint32_t>(read_u16(b, at + 2)) << 16);
}

bool fail(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

}  // namespace

bool parse_wav_layout(std::string_view bytes, WavLayout& layout, std::string* error) {
  layout = WavLayout{};
  if (bytes.size() < 44 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return fail(error, kNotRiffWave);
  }
  bool have_fmt = false;
  bool have_data = false;
  std::size_t at = 12;
  // `at` never passes the end here, as the check at the bottom of the loop leaves first; otherwise
  // this unsigned subtraction would wrap to a huge number.
  while (bytes.size() - at >= 8) {
    const std::string_view id = bytes.substr(at, 4);
    const std::size_t body = at + 8;
    std::size_t length = read_u32(bytes, at + 4);
    // A length that claims more than the input holds is cut to what is there, so a truncated
    // recording still gives its audio.
    if (length > bytes.size() - body) length = bytes.size() - body;
    if (id == "fmt " && length >= 16) {
      layout.audio_format = static_cast<std::int16_t>(read_u16(bytes, body));
      layout.channels = read_u16(bytes, body + 2);
      layout.sample_rate = read_u32(bytes, body + 4);
      layout.bits_per_sample = static_cast<std::int16_t>(read_u16(bytes, body + 14));
      have_fmt = true;
    } else if (id == "data") {
      layout.data_offset = body;
      layout.data_length = length;
      have_data = true;
    }
    // Chunks are padded to an even size: a 5-byte body is followed by one pad byte. When an odd
    // chunk ends the input without its pad, `at` lands one past the end.
    at = body + length + (length % 2);
    if (at > bytes.size()) break;
  }
  if (!have_fmt || !have_data || layout.audio_format != 1 || layout.bits_per_sample != 16 ||
      layout.channels == 0 || layout.sample_rate == 0 || layout.data_length == 0) {
    return fail(error, kNotPcm16);
  }
  return true;
}

bool decode_wav_16k_mono(std::string_view bytes, std::vector<float>& samples, std::string* error,
                         double max_seconds) {
  samples.clear();
  WavLayout layout;
  if (!parse_wav_layout(bytes, layout, error)) return false;
  const std::size_t frame_size = 2 * static_cast<std::size_t>(layout.channels);
  // An incomplete last frame is dropped: 10 bytes of stereo hold 2 frames of 4 bytes.
  std::size_t frames = layout.data_length / frame_size;
  if (max_seconds > 0.0) {
    // Only the frames the limit keeps are converted and judged for length,
    // plus one that the interpolation of the last kept sample reads.
    const double needed = std::floor(max_seconds * layout.sample_rate) + 2.0;
    // Compared as doubles, so the cast only happens for a value below the real frame count. A 1.5
    // s limit at 44100 Hz gives 66150 + 2 frames.
    if (needed < static_cast<double>(frames)) frames = static_cast<std::size_t>(needed);
  }
  if (resampled_length(frames, layout.sample_rate, kEngineRate) > kMaxSamples) {
    return fail(error, "WAV audio is too long");
  }
  std::vector<float> first_channel(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The signed cast restores negative samples: 0x8000 becomes -32768 and then -1.0. Stepping by
    // whole frames skips the other channels.
    const auto s = static_cast<std::int16_t>(read_u16(bytes, layout.data_offset + i * frame_size));
    first_channel[i] = static_cast<float>(s) / 32768.0f;
  }
  if (layout.sample_rate == kEngineRate) {
    samples = std::move(first_channel);
  } else {
    samples = resample_linear(first_channel, layout.sample_rate, kEngineRate);
  }
  return true;
}

bool read_wav_16k_mono(const std::string& path, std::vector<float>& samples, std::string* error,
                       double max_seconds) {
  samples.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, "cannot open WAV file: " + path);
  std::string bytes;
  char buffer[1 << 16];
  // The last, short read fails but still delivers bytes, which the count catches: 70000 bytes
  // arrive as 65536 and then 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return fail(error, "cannot open WAV file: " + path);
  return decode_wav_16k_mono(bytes, samples, error, max_seconds);
}

}  // namespace captions
