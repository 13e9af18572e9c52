#include "wav/wav_reader.h"

#include <cmath>

#include "common/error_out.h"
#include "wav/resampler.h"

namespace captions {

namespace {

// Longer audio than this is refused: a header with a tiny sample rate makes
// a short file stand for days of audio.
constexpr std::uint64_t kMaxSamples = std::uint64_t{kEngineRate} * 3600 * 12;

const char kNotRiffWave[] = "not a RIFF/WAVE file";
const char kNotPcm16[] = "only 16-bit PCM WAV is supported";

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xfffe;
// The "fmt " body of WAVE_FORMAT_EXTENSIBLE: the plain 16 bytes, a size,
// valid bits, a channel mask, then the sub-format GUID whose first two bytes
// are the plain format code.
constexpr std::size_t kExtensibleFmtSize = 40;
constexpr std::size_t kSubFormatAt = 24;
// The rest of every KSDATAFORMAT_SUBTYPE_* GUID after its format code.
constexpr char kSubFormatTail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71";

// Recorders that write before they know the length put one of these in the
// data chunk's header.
constexpr std::uint32_t kLengthUnknownZero = 0;
constexpr std::uint32_t kLengthUnknownMax = 0xffffffff;

std::uint16_t read_u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t read_u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(read_u16(b, at)) |
         (static_cast<std::uint32_t>(read_u16(b, at + 2)) << 16);
}

// The format fields of a "fmt " body of at least 16 bytes. An extensible
// format counts as its sub-format when the GUID is a standard one.
void read_format(std::string_view fmt, WavLayout& layout) {
  std::uint16_t format = read_u16(fmt, 0);
  if (format == kFormatExtensible && fmt.size() >= kExtensibleFmtSize &&
      fmt.substr(kSubFormatAt + 2, sizeof kSubFormatTail - 1) ==
          std::string_view(kSubFormatTail, sizeof kSubFormatTail - 1)) {
    format = read_u16(fmt, kSubFormatAt);
  }
  layout.audio_format = static_cast<std::int16_t>(format);
  layout.channels = read_u16(fmt, 2);
  layout.sample_rate = read_u32(fmt, 4);
  layout.bits_per_sample = static_cast<std::int16_t>(read_u16(fmt, 14));
}

}  // namespace

std::uint64_t wav_frame_size(const WavLayout& layout) { return 2 * static_cast<std::uint64_t>(layout.channels); }

bool wav_data_holds_a_frame(std::uint64_t data_bytes, const WavLayout& layout, std::string* error) {
  if (data_bytes == 0) return fail(error, "WAV data chunk is empty");
  if (data_bytes < wav_frame_size(layout)) {
    return fail(error, "WAV data is shorter than one frame of " + std::to_string(layout.channels) + " channels");
  }
  return true;
}

bool parse_wav_layout_at(std::uint64_t size, const ReadBytesAt& read_at, WavLayout& layout, std::string* error,
                         bool stop_at_data) {
  layout = WavLayout{};
  const std::string header = size < kMinWavBytes ? std::string() : read_at(0, 12);
  if (header.size() < 12 || header.substr(0, 4) != "RIFF" || header.substr(8, 4) != "WAVE") {
    return fail(error, kNotRiffWave);
  }
  bool have_fmt = false;
  bool have_data = false;
  std::uint64_t at = 12;
  while (size - at >= 8) {
    const std::string chunk = read_at(at, 8);
    if (chunk.size() < 8) break;  // the input ended early (or the file shrank)
    const std::string_view id = std::string_view(chunk).substr(0, 4);
    const std::uint64_t body = at + 8;
    const std::uint32_t declared = read_u32(chunk, 4);
    std::uint64_t length = declared;
    const bool open_ended = id == "data" && (declared == kLengthUnknownZero || declared == kLengthUnknownMax);
    if (length > size - body || open_ended) length = size - body;
    if (id == "fmt " && length >= 16) {
      const auto fmt_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kExtensibleFmtSize));
      const std::string fmt = read_at(body, fmt_size);
      if (fmt.size() < 16) break;
      read_format(fmt, layout);
      have_fmt = true;
    } else if (id == "data") {
      layout.data_offset = static_cast<std::size_t>(body);
      layout.data_length = static_cast<std::size_t>(length);
      layout.open_ended = open_ended;
      have_data = true;
      // The data of a stream is read where it stands; no later chunk counts.
      if (stop_at_data) break;
    }
    at = body + length + (length % 2);
    if (at > size) break;
  }
  if (!have_fmt || !have_data || layout.audio_format != kFormatPcm || layout.bits_per_sample != 16 ||
      layout.channels == 0 || layout.sample_rate == 0) {
    return fail(error, kNotPcm16);
  }
  // A stream's data is judged by what arrives, not by what the header says.
  return stop_at_data || wav_data_holds_a_frame(layout.data_length, layout, error);
}

bool parse_wav_layout(std::string_view bytes, WavLayout& layout, std::string* error) {
  return parse_wav_layout_at(
      bytes.size(),
      [bytes](std::uint64_t offset, std::size_t n) {
        return std::string(bytes.substr(static_cast<std::size_t>(offset), n));
      },
      layout, error);
}

std::uint64_t wav_frames_to_decode(const WavLayout& layout, double max_seconds) {
  std::uint64_t frames = layout.data_length / wav_frame_size(layout);
  if (max_seconds > 0.0) {
    // Only the frames the limit keeps are converted and judged for length,
    // plus one that the interpolation of the last kept sample reads.
    const double needed = std::floor(max_seconds * layout.sample_rate) + 2.0;
    if (needed < static_cast<double>(frames)) frames = static_cast<std::uint64_t>(needed);
  }
  return frames;
}

bool wav_length_allowed(std::uint64_t frames, const WavLayout& layout, std::string* error) {
  if (resampled_length(frames, layout.sample_rate, kEngineRate) > kMaxSamples) {
    return fail(error, "WAV audio is too long");
  }
  return true;
}

bool decode_wav_16k_mono(std::string_view bytes, std::vector<float>& samples, std::string* error,
                         double max_seconds) {
  samples.clear();
  WavLayout layout;
  if (!parse_wav_layout(bytes, layout, error)) return false;
  const std::size_t frame_size = static_cast<std::size_t>(wav_frame_size(layout));
  const auto frames = static_cast<std::size_t>(wav_frames_to_decode(layout, max_seconds));
  if (!wav_length_allowed(frames, layout, error)) return false;
  std::vector<float> first_channel(frames);
  for (std::size_t i = 0; i < frames; ++i) {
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

}  // namespace captions
