// The WAV reader of WAV mode: any file is read or refused with a reason,
// and what it reads is audio in [-1, 1] of the length the header implies.
// The streamed reader WAV mode runs on gives the same verdict and exactly
// the same samples as the whole-file decoder, for a file; through a pipe,
// which it reads only up to the end of the first "data" chunk, it gives
// what the decoder gives for the bytes up to there.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "wav/wav_input.h"
#include "wav/wav_reader.h"
#include "wav/wav_stream.h"
#include "fuzz_check.h"

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What the streamed reader makes of the input at `path`: its samples, or
// its error.
bool stream_of(const std::string& path, std::vector<float>& samples, std::string& error) {
  captions::WavStream stream;
  const bool opened = stream.open(path, &error);
  std::vector<float> piece(1600);
  for (std::size_t n; opened && (n = stream.read(piece.data(), piece.size())) > 0;) {
    samples.insert(samples.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return opened;
}

// `bytes` as a regular file (in memory).
bool file_stream_of(std::string_view bytes, std::vector<float>& samples, std::string& error) {
  const captions::UniqueFd fd(::memfd_create("wav", MFD_CLOEXEC));
  if (!fd || !write_all(fd.get(), bytes)) return false;
  return stream_of("/proc/self/fd/" + std::to_string(fd.get()), samples, error);
}

// `bytes` through a pipe that holds them all (inputs are shorter than a
// pipe's buffer).
bool pipe_stream_of(std::string_view bytes, std::vector<float>& samples, std::string& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const captions::UniqueFd read_end(fds[0]);
  captions::UniqueFd write_end(fds[1]);
  if (!write_all(write_end.get(), bytes)) return false;
  write_end.reset();
  return stream_of("/proc/self/fd/" + std::to_string(read_end.get()), samples, error);
}

// The bytes a stream reads: up to the end of the first "data" chunk (all
// of them when there is none, or when its length is left open).
std::string_view streamed_part(std::string_view bytes) {
  using captions::WavInput;
  captions::WavLayout layout;
  const std::uint64_t size = bytes.size() < captions::kMinWavBytes ? bytes.size() : WavInput::kUnknownSize;
  captions::parse_wav_layout_at(
      size,
      [bytes](std::uint64_t offset, std::size_t n) {
        return offset >= bytes.size() ? std::string() : std::string(bytes.substr(static_cast<std::size_t>(offset), n));
      },
      layout, nullptr, true);
  if (layout.data_offset == 0 || layout.open_ended) return bytes;
  return bytes.substr(0, std::min<std::size_t>(bytes.size(), layout.data_offset + layout.data_length));
}

// Inputs whose audio would resample into more samples than this are passed
// over: at a rate of 1 Hz every frame becomes a second of output, and reading
// such an input three times takes seconds without reaching any new code.
constexpr std::uint64_t kMaxOutputSamples = std::uint64_t{1} << 18;

bool output_too_large(std::string_view bytes) {
  captions::WavLayout layout;
  if (!captions::parse_wav_layout(bytes, layout) || layout.sample_rate == 0 || layout.channels == 0) {
    return false;
  }
  const std::uint64_t frames = layout.data_length / (2u * layout.channels);
  return frames * captions::kEngineRate / layout.sample_rate > kMaxOutputSamples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace captions;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (output_too_large(bytes) || output_too_large(streamed_part(bytes))) return 0;
  std::vector<float> samples;
  std::string error;
  const bool decoded = decode_wav_16k_mono(bytes, samples, &error);
  std::vector<float> streamed;
  std::string stream_error;
  FUZZ_CHECK(file_stream_of(bytes, streamed, stream_error) == decoded);
  if (!decoded) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(samples.empty());
    FUZZ_CHECK(stream_error == error);
  } else {
    FUZZ_CHECK(streamed == samples);
    WavLayout layout;
    FUZZ_CHECK(parse_wav_layout(bytes, layout));
    FUZZ_CHECK(layout.data_offset + layout.data_length <= size);
    for (const float s : samples) FUZZ_CHECK(std::isfinite(s) && s >= -1.0f && s <= 1.0f);
  }

  // Through a pipe: the decoder's verdict on the part a stream reads
  // (streams are not judged for their length).
  const std::string_view part = streamed_part(bytes);
  std::vector<float> part_samples;
  std::string part_error;
  const bool part_decoded = decode_wav_16k_mono(part, part_samples, &part_error);
  std::vector<float> piped;
  std::string pipe_error;
  const bool piped_ok = pipe_stream_of(bytes, piped, pipe_error);
  FUZZ_CHECK(piped_ok || !pipe_error.empty());
  // A "data" chunk before any "fmt " ends a part too short to be a file.
  if (part.size() < kMinWavBytes && bytes.size() >= kMinWavBytes) {
    FUZZ_CHECK(!piped_ok);
    return 0;
  }
  if (part_error == "WAV audio is too long") return 0;
  FUZZ_CHECK(piped_ok == part_decoded);
  FUZZ_CHECK(piped_ok ? piped == part_samples : pipe_error == part_error);
  return 0;
}
