#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/pcm.h"

namespace captions {

// The format of a RIFF/WAVE file and where its sample data lies.
struct WavLayout {
  std::int16_t audio_format = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::int16_t bits_per_sample = 0;
  std::size_t data_offset = 0;
  std::size_t data_length = 0;
  // The header gave the data no length (0 or 0xFFFFFFFF, as a recorder
  // writes before it knows): the data runs to the end of the input.
  bool open_ended = false;
};

// A RIFF/WAVE file is at least this long: shorter input is not one.
inline constexpr std::uint64_t kMinWavBytes = 44;

// Bytes of one frame: a 16-bit sample per channel.
std::uint64_t wav_frame_size(const WavLayout& layout);

// False, with the reason in `error`, when `data_bytes` of sample data hold
// no whole frame (none at all, or fewer bytes than one frame takes).
bool wav_data_holds_a_frame(std::uint64_t data_bytes, const WavLayout& layout, std::string* error);

// The engine's sample rate: every file is converted to it.
inline constexpr std::uint32_t kEngineRate = static_cast<std::uint32_t>(kSampleRate);

// Up to `n` bytes of a file from `offset` (fewer at its end).
using ReadBytesAt = std::function<std::string(std::uint64_t offset, std::size_t n)>;

// As parse_wav_layout, for a file of `size` bytes read through `read_at`:
// only the chunk headers and the "fmt " body are read, at rising offsets.
// With `stop_at_data` the walk ends at the first "data" chunk, as it must
// on a stream that cannot come back to it (`size` may then be larger than
// the input: a stream's length is not known), and whether the data holds a
// frame is left to the reader of the data.
bool parse_wav_layout_at(std::uint64_t size, const ReadBytesAt& read_at, WavLayout& layout,
                         std::string* error = nullptr, bool stop_at_data = false);

// How many frames of the data chunk a run decodes: the whole frames, or with
// `max_seconds` above 0 only the start the limit keeps (plus two frames the
// interpolation of its last samples may read).
std::uint64_t wav_frames_to_decode(const WavLayout& layout, double max_seconds);

// False, with "WAV audio is too long" in `error`, when `frames` would
// resample into more audio than a run can take.
bool wav_length_allowed(std::uint64_t frames, const WavLayout& layout, std::string* error);

// Walks the chunks of a RIFF/WAVE file held in `bytes`. A chunk that claims
// more bytes than the file has is cut to what remains; odd-length chunks are
// followed by a pad byte; a later "fmt " or "data" chunk replaces an earlier
// one; a "data" chunk of length 0 or 0xFFFFFFFF runs to the end of the file.
// WAVE_FORMAT_EXTENSIBLE counts as its sub-format. False, with the reason in
// `error`, for a file that is not RIFF/WAVE, not 16-bit PCM, or whose data
// holds no whole frame.
bool parse_wav_layout(std::string_view bytes, WavLayout& layout, std::string* error = nullptr);

// The audio of a 16-bit PCM WAV file as 16 kHz mono floats in [-1, 1): the
// first channel of every whole frame, resampled linearly when the file's
// rate differs. False, with the reason in `error`, when the bytes are not a
// supported file (or hold more audio than a run can take). With
// `max_seconds` above 0 only the start that the limit keeps is decoded (the
// result may still be a little longer: cut it to the limit); a longer file
// is not refused for its length.
bool decode_wav_16k_mono(std::string_view bytes, std::vector<float>& samples, std::string* error = nullptr,
                         double max_seconds = 0.0);

}  // namespace captions
